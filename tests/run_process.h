// Runs a built program as a user would, its standard output and error captured in files of a
// test directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "firmware/temp_dir.h"

// The test process's own environment, handed unchanged to each started program.
extern char** environ;

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Output goes to stdout.txt and stderr.txt in `dir`, truncated on each run, so a reused directory
// shows only the latest run. posix_spawn does not search PATH, so `program` must be a path. It is
// also argv[0]. If the program fails to start or ends abnormally, a non-fatal failure is recorded
// and exitCode stays -1.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const CTestDir& dir) {
    const std::string outPath = dir.Path("stdout.txt");
    const std::string errPath = dir.Path("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into argvText, which must stay alive until posix_spawn has returned.
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ProcessResult r;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    } else {
        ADD_FAILURE() << program << " did not exit normally (status " << status << ")";
    }
    // The files are read only after waitpid, when the program has finished writing them.
    const std::vector<uint8_t> out = CTestDir::Read(outPath);
    const std::vector<uint8_t> err = CTestDir::Read(errPath);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}
