// Update files chosen in the open dialog or dropped on the window, and the APROM dump.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/dlg_texts.h"
#include "app/update_dlg.h"
#include "firmware/image_buffers.h"
#include "firmware/suf_file.h"
#include "hid/hid_io.h"
#include "online/download_check.h"
#include "online/firmware_info.h"
#include "platform/platform.h"

namespace {

// Failed dump reads in a row after which the rest of the dump is not asked for.
constexpr uint32_t DUMP_FAILED_READS_IN_A_ROW = 5;

}  // namespace

void CUpdateDlg::StartFileOpen() {
    // A file being opened replaces the buffers and device ids a job uses.
    if (AdmitJob(DeviceJob::OpenFile) == Admission::Run)
        PostDeviceJob(DeviceJob::OpenFile, [this] { FileOpenJob(); });
}

void CUpdateDlg::FileOpenJob() {
    if (SelectUpdateFile() == 0)
        return;
    m_roadOutcomeDelivered = false;
    m_bUpdateRequested = 1;
    RunOnWindowThread([this] { m_view.ShowUpdateButton(false); });
    PrepareTargetAndWatch(UpdateFilePath());
    if (m_bLoaderReady) {
        RunOnWindowThread([this] { ArmTimer(TIMER_AUTOSTART, AUTOSTART_PERIOD_MS); });
    }
}

void CUpdateDlg::ReadUpgradeList() {
    std::ifstream file(PathFromUtf8(m_strUpgradeListFile));
    if (!file)
        return;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // The list is kept sorted, as the hidden sorted list box kept it.
    SortWithoutCase(lines);
    CMutexLock lock(m_textMutex);
    m_listUpgradeFiles = std::move(lines);
}

bool CUpdateDlg::RefuseFileWithoutImage(const std::string& path, std::string* why) {
    std::vector<uint8_t> file;
    if (ReadWholeFile(path, file) != FileReadError::None)
        return false;
    const std::optional<UsbIds> ids = ReadSufTargetIds(file);
    if (!ids)
        return false;
    // Whose ids they are is for the identification to find; what the session would refuse
    // (no image, an image too large for any family, no signature where the family checks
    // it) can be told from the bytes.
    const FileExpectation expect{.ids = *ids,
                                 .signatureChecked = SessionWillCheckSignature(m_device),
                                 .sha256 = std::nullopt};
    const FileFault fault = CheckFirmwareFile(file, expect);
    if (fault == FileFault::None)
        return false;
    if (why) {
        *why = fault == FileFault::NoImage
                   ? path + " holds no firmware image"
                   : path + " is refused: " + FileFaultText(fault, file, expect);
    }
    // The session would refuse it only after the device was switched into its loader, and
    // would leave it there; say so now, while nothing has been sent.
    m_wFileVid = ids->vid;
    m_wFilePid = ids->pid;
    m_view.MessageBox(FileErrorText(ids->vid, ids->pid), MessageBoxKind::Warning);
    return true;
}

int CUpdateDlg::SelectUpdateFile() {
    ReadUpgradeList();

    // The last downloaded firmware is taken without asking when its target is attached.
    const std::string downloaded = DownloadFile();
    if (!downloaded.empty() && !RefuseFileWithoutImage(downloaded) && Identify(downloaded) == 1) {
        CMutexLock lock(m_textMutex);
        m_updateFilePath = downloaded;
        return 1;
    }

    FileDialogRequest request;
    request.filterName = OPEN_FILTER_NAME;
    request.filterPattern = OPEN_FILTER_PATTERN;
    request.progressStrip = true;
    const std::optional<std::string> chosen = m_view.OpenFileDialog(request);
    if (!chosen || RefuseFileWithoutImage(*chosen))
        return 0;
    m_view.SetWaitCursor(true);
    const int found = Identify(*chosen);
    m_view.SetWaitCursor(false);
    if (found == 1) {
        CMutexLock lock(m_textMutex);
        m_updateFilePath = *chosen;
        return 1;
    }

    // The window stays: the user can plug the device in or pick another file.
    if (!ExplainAccessDenied()) {
        const unsigned index = FindModelIndex(m_wFileVid, m_wFilePid);
        m_view.MessageBox(index < DEVICE_TABLE_SIZE
                              ? Fmt("%s\n%s", ModelName(index), TEXT_DEVICE_NOT_FOUND)
                              : Fmt("VID:0x%X PID:0x%X\n%s", m_wFileVid.load(), m_wFilePid.load(),
                                    TEXT_DEVICE_NOT_FOUND),
                          MessageBoxKind::Warning);
    }
    return 0;
}

void CUpdateDlg::OnDropFiles(const std::vector<std::string>& paths) {
    if (paths.empty())
        return;
    const std::string& path = paths.front();
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(PathFromUtf8(path), ec);
    // Identification and preparation replace the buffers and device ids a job uses, so a
    // drop meanwhile is ignored; the information line says so, and the status keeps telling
    // what the running work does.
    if (AdmitJob(DeviceJob::DropFile) != Admission::Run) {
        SetInfo(TEXT_DROP_IGNORED);
        return;
    }
    if (paths.size() > 1) {
        m_view.MessageBox(TEXT_ONLY_ONE_FILE, MessageBoxKind::Warning);
        // The box ran the window's loop: a START or a timer may have posted a job.
        if (AdmitJob(DeviceJob::DropFile) != Admission::Run) {
            SetInfo(TEXT_DROP_IGNORED);
            return;
        }
    }
    if (directory) {
        m_view.MessageBox(TEXT_DIRECTORY, MessageBoxKind::Warning);
        return;
    }
    SetStatus(path);
    PostDeviceJob(DeviceJob::DropFile, [this, path] { DropFileJob(path); });
}

void CUpdateDlg::DropFileJob(const std::string& path) {
    if (RefuseFileWithoutImage(path))
        return;
    if (Identify(path) == 1) {
        m_roadOutcomeDelivered = false;
        m_bUpdateRequested = 1;
        RunOnWindowThread([this] { m_view.ShowUpdateButton(false); });
        PrepareTargetAndWatch(path);
    }
}

void CUpdateDlg::DumpAprom() {
    if (AdmitJob(DeviceJob::Dump) != Admission::Run)
        return;

    const uint16_t vid = ParseHexId(m_strEditVid);
    const uint16_t pid = ParseHexId(m_strEditPid);
    m_wTargetVid = vid;
    m_wTargetPid = pid;

    const uint32_t size = pid == DUMP_FIRST_PID    ? DUMP_FIRST_BYTES
                          : pid == DUMP_SECOND_PID ? DUMP_SECOND_BYTES
                                                   : DUMP_OTHER_BYTES;
    struct Read {
        DumpRecord record;
        std::vector<uint8_t> bytes;
    };
    auto read = std::make_shared<Read>();
    PostDeviceJob(
        DeviceJob::Dump,
        [this, vid, pid, size, read] {
            m_device.m_usDevVID = vid;
            m_device.m_usDevPID = pid;
            read->record.devicePresent = IsDevicePresent(UsbIds{vid, pid}) != 0;
            g_TempBuff.Allocate(size);
            // A chunk whose read fails stays zero; the next chunk follows. The failures are
            // counted for a front end that reports them. After a few failures in a row the
            // device is taken to be gone or mute and the remaining chunks fail unasked: each
            // failed read may wait out its bound, and a thousand of them would take most of
            // an hour.
            uint32_t failedInARow = 0;
            for (uint32_t offset = 0; offset < size;) {
                const uint32_t chunk = std::min<uint32_t>(ISP_MAX_DATA, size - offset);
                const bool ok =
                    failedInARow < DUMP_FAILED_READS_IN_A_ROW &&
                    m_device.IspRead(
                        IspTarget::Application,
                        MakeReadPacket(ISP_MODE_APP, static_cast<uint8_t>(chunk), offset),
                        g_TempBuff.data() + offset) == 1;
                failedInARow = ok ? 0 : failedInARow + 1;
                if (!ok)
                    ++read->record.failedReads;
                ++read->record.reads;
                offset += chunk;
            }
            const auto bytes = g_TempBuff.bytes();
            read->bytes.assign(bytes.begin(), bytes.end());
            g_TempBuff.Release();
        },
        [this, read] {
            m_lastDump = read->record;
            SaveDump(read->bytes);
        });
}

void CUpdateDlg::SaveDump(const std::vector<uint8_t>& bytes) {
    FileDialogRequest request;
    request.title = SAVE_TITLE;
    request.initialFolder = m_strProgramDir;
    request.filterName = SAVE_FILTER_NAME;
    request.filterPattern = SAVE_FILTER_PATTERN;
    request.defaultName = DUMP_DEFAULT_NAME;
    request.defaultExtension = SAVE_DEFAULT_EXTENSION;
    const std::optional<std::string> dest = m_view.SaveFileDialog(request);
    if (dest) {
        m_lastDump.saved = WriteWholeFile(*dest, bytes);
        // The dialog closed as if all went well: say that nothing was saved.
        if (!m_lastDump.saved)
            m_view.MessageBox(*dest + TEXT_DUMP_NOT_SAVED, MessageBoxKind::Warning);
    }
    const DumpRecord& dump = m_lastDump;
    if (!dump.saved) {
        DeliverOutcome({RunKind::Dump, Outcome::Failed,
                        dest ? "could not write " + *dest : "the dump was not saved",
                        "choose a file that can be written"});
    } else if (!dump.devicePresent) {
        DeliverOutcome({RunKind::Dump, Outcome::DeviceNotAttached,
                        "no device is attached under the engineering ids; the dump is zeros",
                        "attach the device or check the ids"});
    } else if (dump.failedReads != 0) {
        DeliverOutcome({RunKind::Dump, Outcome::Failed,
                        Fmt("%u of %u reads failed; their bytes are zeros, not flash",
                            dump.failedReads, dump.reads),
                        "dump again"});
    } else {
        DeliverOutcome({RunKind::Dump, Outcome::Completed, "", ""});
    }
}
