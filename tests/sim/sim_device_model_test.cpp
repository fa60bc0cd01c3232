// The device model's rules for interruptions: how a power cut tears an erase and a write,
// what the chip boots afterwards, the state file that lets a device outlive the program, and
// the program's death on the virtual bus.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "hid/hid_cmd.h"
#include "hid/sim/sim_device_model.h"
#include "hid/sim/sim_state_file.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
#include "resources/ldrom_images.h"
#include "sim_packets.h"

namespace {

// The mode and area codes that the packets below carry. PAGES is the number of flash pages the
// erase tests cover.
constexpr uint8_t MODE_APP = 1;
constexpr uint8_t MODE_LOADER_WRITE = 2;
constexpr uint8_t AREA_LDROM = 1;
constexpr uint8_t AREA_APROM = 2;
// The address that a MODE_APP write uses to put the loader into LDROM in these tests.
constexpr uint32_t LDROM_WINDOW = 0x100000;
constexpr uint32_t PAGES = 8;

SimExchange Send(CSimDeviceModel& model, const Packet& p) {
    // The packet goes to the model behind one leading zero byte.
    std::vector<uint8_t> report(1, 0);
    report.insert(report.end(), p.begin(), p.end());
    return model.Exchange(report);
}

// The exchange after the ones already made is cut.
void CutNext(CSimDeviceModel& model) {
    // Arms a power cut on the next exchange: after three exchanges have been made, the fourth is
    // cut.
    model.SetFault({SimFault::Kind::PowerCut, model.ExchangeCount() + 1, false});
}

// A device that starts in its loader. The seed decides where torn erases and writes stop.
SimDeviceConfig LoaderDevice(uint32_t seed) {
    SimDeviceConfig c;
    c.startInLoader = true;
    c.seed = seed;
    return c;
}

// A loader whose APROM holds `bytes` from 0, written in 56-byte packets.
void WriteAprom(CSimDeviceModel& model, const std::vector<uint8_t>& bytes) {
    // Cuts the data into packets of at most 56 bytes: 130 bytes go as 56 at 0, 56 at 56 and 18 at
    // 112.
    for (std::size_t at = 0; at < bytes.size(); at += 56) {
        const std::size_t n = std::min<std::size_t>(56, bytes.size() - at);
        Send(model, WritePacket(MODE_LOADER_WRITE, static_cast<uint32_t>(at),
                                std::span(bytes).subspan(at, n)));
    }
}

TEST(TornErase, LeavesWholePagesErasedFromTheStartAndTheRestAsItWas) {
    const std::vector<uint8_t> old = Pattern(PAGES * SIM_FLASH_PAGE, 3);
    std::set<uint32_t> erasedCounts;
    for (uint32_t seed = 0; seed < 24; ++seed) {
        CSimDeviceModel model(LoaderDevice(seed));
        WriteAprom(model, old);
        CutNext(model);
        // The cut exchange gets no reply.
        const SimExchange cut = Send(model, ErasePacket(AREA_APROM, PAGES * SIM_FLASH_PAGE, 0));
        EXPECT_TRUE(cut.reply.empty());
        const std::vector<uint8_t> aprom = model.Aprom(PAGES * SIM_FLASH_PAGE);
        // Counts the leading erased bytes. Every count must be whole pages and at least one page,
        // and all bytes after it must be the old ones.
        uint32_t erased = 0;
        while (erased < aprom.size() && aprom[erased] == 0xFF)
            ++erased;
        EXPECT_EQ(erased % SIM_FLASH_PAGE, 0u) << "seed " << seed;
        EXPECT_GE(erased, SIM_FLASH_PAGE) << "the page being erased is left erased";
        EXPECT_TRUE(std::equal(aprom.begin() + erased, aprom.end(), old.begin() + erased))
            << "seed " << seed;
        erasedCounts.insert(erased);
    }
    // More than two different stopping points across the 24 seeds, and at least one seed that
    // stops before the end.
    EXPECT_GT(erasedCounts.size(), 2u) << "the seed chooses where the erase stops";
    EXPECT_LT(*erasedCounts.begin(), PAGES * SIM_FLASH_PAGE);
}

TEST(TornWrite, LeavesEachWordOldNewOrErasedTheSameWayForTheSameSeed) {
    const std::vector<uint8_t> oldBytes = Pattern(56, 1);
    const std::vector<uint8_t> newBytes = Pattern(56, 100);
    std::set<int> outcomes;
    for (uint32_t seed = 0; seed < 8; ++seed) {
        std::vector<uint8_t> first;
        for (int run = 0; run < 2; ++run) {
            CSimDeviceModel model(LoaderDevice(seed));
            // The 112-byte pattern makes bytes 56 to 111 hold data rather than erased flash, so a
            // write that reached past its 56 bytes would show there.
            WriteAprom(model, Pattern(112, 9));
            WriteAprom(model, oldBytes);
            CutNext(model);
            Send(model, WritePacket(MODE_LOADER_WRITE, 0, newBytes));
            const std::vector<uint8_t> aprom = model.Aprom(112);
            for (std::size_t w = 0; w < 56; w += 4) {
                const auto word = [&](const std::vector<uint8_t>& v) {
                    return std::vector<uint8_t>(v.begin() + w, v.begin() + w + 4);
                };
                const std::vector<uint8_t> got = word(aprom);
                // Sorts each 4-byte word: 0 old, 1 new, 2 erased, -1 anything else, which fails
                // the check.
                const int outcome = got == word(oldBytes)                  ? 0
                                    : got == word(newBytes)                ? 1
                                    : got == std::vector<uint8_t>(4, 0xFF) ? 2
                                                                           : -1;
                EXPECT_NE(outcome, -1) << "seed " << seed << " word " << w / 4;
                outcomes.insert(outcome);
            }
            EXPECT_TRUE(std::equal(aprom.begin() + 56, aprom.end(), Pattern(112, 9).begin() + 56))
                << "bytes beyond the write stay";
            // The second run with the same seed must leave exactly the same flash as the first.
            if (run == 0)
                first = aprom;
            else
                EXPECT_EQ(aprom, first) << "seed " << seed;
        }
    }
    // Across the seeds all three word outcomes must appear.
    EXPECT_EQ(outcomes, (std::set<int>{0, 1, 2}));
}

// A state as the device would have stored it, with the given boot selection and flash.
std::shared_ptr<SimDeviceState> StateOf(bool bootFromLdrom, bool makersApplication,
                                        std::vector<uint8_t> aprom, std::vector<uint8_t> ldrom) {
    // LDROM is padded with 0xFF to 0x1000 bytes, so an empty `ldrom` becomes a fully erased one,
    // as in the ErasedLoader case.
    auto s = std::make_shared<SimDeviceState>();
    s->bootFromLdrom = bootFromLdrom;
    s->makersApplication = makersApplication;
    s->aprom = std::move(aprom);
    s->ldrom = std::move(ldrom);
    s->ldrom.resize(0x1000, 0xFF);
    return s;
}

std::vector<uint8_t> CarriedLoader() {
    const std::span<const uint8_t> image = FindLdromImage(1002);  // PID 0x1A01's loader
    return std::vector<uint8_t>(image.begin(), image.end());
}

struct BootCase {
    const char* name;
    bool bootFromLdrom;
    bool makersApplication;
    std::vector<uint8_t> aprom;
    std::vector<uint8_t> ldrom;
    bool runs;
};

class BootAfterPowerCut : public ::testing::TestWithParam<BootCase> {};

// InLoader follows the stored selection whether or not the chip runs. Interfaces are empty exactly
// when it does not run.
TEST_P(BootAfterPowerCut, StartsWhatTheSelectionNamesOnlyWhenItIsWhole) {
    const BootCase& c = GetParam();
    SimDeviceConfig config;
    config.restored = StateOf(c.bootFromLdrom, c.makersApplication, c.aprom, c.ldrom);
    CSimDeviceModel model(config);
    EXPECT_EQ(model.InLoader(), c.bootFromLdrom);
    EXPECT_EQ(model.Runs(), c.runs);
    EXPECT_EQ(model.Interfaces().empty(), !c.runs);
}

std::vector<uint8_t> TornLoader() {
    std::vector<uint8_t> l = CarriedLoader();
    // CarriedLoader must be at least 1536 bytes long for this fill.
    std::fill(l.begin() + 1024, l.begin() + 1536, 0xFF);  // one page erased, unwritten
    return l;
}

// Eight bytes: four 0xFF, then `value` four times. VectorAt4(0x21) is FF FF FF FF 21 21 21 21.
std::vector<uint8_t> VectorAt4(uint8_t value) {
    std::vector<uint8_t> a(8, 0xFF);
    std::fill(a.begin() + 4, a.end(), value);
    return a;
}

// A selected loader runs only when whole. A selected APROM runs even next to a torn loader. An
// application runs when the word at offset 4 is written, with or without a loader, and not when
// that word is erased. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Rules, BootAfterPowerCut,
                         ::testing::Values(BootCase{.name = "WholeLoader",
                                                    .bootFromLdrom = true,
                                                    .makersApplication = false,
                                                    .aprom = {},
                                                    .ldrom = CarriedLoader(),
                                                    .runs = true},
                                           BootCase{.name = "TornLoader",
                                                    .bootFromLdrom = true,
                                                    .makersApplication = true,
                                                    .aprom = {},
                                                    .ldrom = TornLoader(),
                                                    .runs = false},
                                           BootCase{.name = "ErasedLoader",
                                                    .bootFromLdrom = true,
                                                    .makersApplication = true,
                                                    .aprom = {},
                                                    .ldrom = {},
                                                    .runs = false},
                                           BootCase{.name = "TornLoaderButApromSelected",
                                                    .bootFromLdrom = false,
                                                    .makersApplication = true,
                                                    .aprom = {},
                                                    .ldrom = TornLoader(),
                                                    .runs = true},
                                           BootCase{.name = "ApplicationWithErasedVector",
                                                    .bootFromLdrom = false,
                                                    .makersApplication = false,
                                                    .aprom = VectorAt4(0xFF),
                                                    .ldrom = CarriedLoader(),
                                                    .runs = false},
                                           BootCase{.name = "TornApplicationWithItsVector",
                                                    .bootFromLdrom = false,
                                                    .makersApplication = false,
                                                    .aprom = VectorAt4(0x21),
                                                    .ldrom = {},
                                                    .runs = true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TornApplication, RunsAndReportsWhatItsFlashHoldsAsItsVersion) {
    std::vector<uint8_t> aprom(0x200, 0xFF);
    // A state marked written up to 0x200 whose version bytes are still erased.
    aprom[4] = 0x41;  // the reset vector was written, the version bytes at 0x100 were not
    auto state = StateOf(false, false, aprom, {});
    state->apromWritten = true;
    state->imageEnd = 0x200;
    SimDeviceConfig config;
    config.restored = state;
    CSimDeviceModel model(config);
    ASSERT_TRUE(model.Runs());
    const SimExchange version = Send(model, VersionPacket());
    // The version reply is 65 bytes. Its bytes 2 to 4 must be the three 0xFF read from the flash.
    ASSERT_EQ(version.reply.size(), 65u);
    EXPECT_EQ(std::vector<uint8_t>(version.reply.begin() + 2, version.reply.begin() + 5),
              std::vector<uint8_t>(3, 0xFF));
}

TEST(PowerCut, DuringTheLoaderInstallationLeavesTheApplicationSelected) {
    SimDeviceConfig config;
    config.seed = 5;
    CSimDeviceModel model(config);
    // Erases LDROM and cuts the first write of the loader into it, so LDROM holds no whole loader.
    Send(model, ErasePacket(AREA_LDROM, 0x1000, 0));
    const std::vector<uint8_t> loader = CarriedLoader();
    CutNext(model);
    Send(model, WritePacket(MODE_APP, LDROM_WINDOW, std::span(loader).first(56)));
    model.PowerOn();
    EXPECT_FALSE(model.InLoader());
    EXPECT_TRUE(model.Runs());
    // A boot switch now finds no whole loader and is ignored.
    EXPECT_EQ(Send(model, SwitchBootPacket()).bootSwitch, SimBootSwitch::None);
}

TEST(PowerCut, AtTheBootSwitchLeavesEitherSelectionAndTheChipStartsWhatItSays) {
    std::set<bool> selections;
    // Sixteen seeds must between them leave both selections. Each time, the chip must run what its
    // selection names.
    for (uint32_t seed = 0; seed < 16; ++seed) {
        SimDeviceConfig config = LoaderDevice(seed);
        config.ldromHoldsLoader = true;
        CSimDeviceModel model(config);
        WriteAprom(model, Pattern(56, 2));
        CutNext(model);
        Send(model, SwitchBootPacket());
        model.PowerOn();
        EXPECT_EQ(model.InLoader(), model.BootsFromLdrom());
        EXPECT_TRUE(model.Runs());
        selections.insert(model.BootsFromLdrom());
    }
    EXPECT_EQ(selections, (std::set<bool>{false, true}));
}

TEST(SimStateFile, KeepsEverythingThatOutlivesARun) {
    SimDeviceConfig config = LoaderDevice(0);
    // The existing comment gives 8 KB of LDROM for this PID. Family and version are set so the
    // round trip can be checked against known values.
    config.pid = 0xD102;  // 8 KB LDROM
    config.family = 5;
    config.version = {2, 3, 4};
    CSimDeviceModel model(config);
    Send(model, ErasePacket(AREA_APROM, 0x1000, 0x10000000));
    Send(model, WritePacket(MODE_LOADER_WRITE, 0x10000000, Pattern(56, 4)));
    const SimDeviceState before = model.State();

    SimDeviceState after;
    std::string error;
    // Encodes the model's state and decodes it into a fresh state. Each field must come back
    // equal.
    ASSERT_TRUE(DecodeSimDeviceState(EncodeSimDeviceState(before), after, error)) << error;
    EXPECT_EQ(after.ids, before.ids);
    EXPECT_EQ(after.family, 5);
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.bootFromLdrom, true);
    EXPECT_EQ(after.makersApplication, false);
    EXPECT_EQ(after.makersLoader, true);
    EXPECT_EQ(after.apromWritten, true);
    EXPECT_EQ(after.imageEnd, 56u);
    EXPECT_EQ(after.ldrom, before.ldrom);
    EXPECT_EQ(after.configuration, before.configuration);
    // APROM is stored up to its last programmed byte.
    std::vector<uint8_t> aprom = before.aprom;
    // With the 56 written bytes and erased flash after them, the stored APROM is those 56 bytes,
    // provided the pattern does not end in 0xFF.
    while (!aprom.empty() && aprom.back() == 0xFF)
        aprom.pop_back();
    EXPECT_EQ(after.aprom, aprom);

    // A model built from the decoded state must boot into the loader and read back the same flash.
    config.restored = std::make_shared<SimDeviceState>(after);
    CSimDeviceModel again(config);
    EXPECT_TRUE(again.InLoader());
    EXPECT_EQ(again.ReadFlash(0x10000000, 56), Pattern(56, 4));
    EXPECT_EQ(again.ReadFlash(0x1001DFFC, 4), model.ReadFlash(0x1001DFFC, 4));
}

TEST(SimStateFile, RefusesWhatIsNotAWholeStateOfThisFormat) {
    const std::vector<uint8_t> good = EncodeSimDeviceState(CSimDeviceModel({}).State());
    const std::string text(good.begin(), good.end());
    // Replaces the first occurrence of `from`. If the text lacked it, find would give npos and
    // replace would throw std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* errorPart;
    } cases[] = {
        {"other file", "hello\n", "not a simulated device"},
        {"newer format", replaced("format 1", "format 2"), "format 2"},
        {"unknown family", replaced("family 3", "family 4"), "header"},
        {"cut short", text.substr(0, text.size() - 40), "region"},
        {"no end line", text.substr(0, text.size() - 4), "end line"},
        {"LDROM of the wrong size", replaced("region ldrom 0 4096", "region ldrom 0 4095"),
         "region"},
    };
    for (const auto& c : cases) {
        SimDeviceState s;
        std::string error;
        EXPECT_FALSE(DecodeSimDeviceState(
            std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), s, error))
            << c.name;
        // Each refusal must also explain itself with the expected words in `error`.
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    }
}

class StateFileTest : public ::testing::Test {
protected:
    // `dir` is declared before `path`, so it is built first and `path` can take its folder.
    CTestDir dir;
    const std::string path = dir.Path("device.state");
};

TEST_F(StateFileTest, IsReplacedWholeAndLeavesNoTemporaryFile) {
    SimDeviceState s;
    std::string error;
    // Before any save, loading reports Missing rather than a failure.
    EXPECT_EQ(LoadSimDeviceState(path, s, error), SimStateLoad::Missing);
    SimDeviceConfig config;
    // Saves after each flash change, so the file follows the device step by step.
    config.onFlashChange = [this](const SimDeviceState& st) {
        ASSERT_TRUE(SaveSimDeviceState(path, st));
    };
    CSimDeviceModel model(config);
    Send(model, ErasePacket(AREA_LDROM, 0x1000, 0));
    const std::vector<uint8_t> loader = CarriedLoader();
    Send(model, WritePacket(MODE_APP, LDROM_WINDOW, std::span(loader).first(56)));
    ASSERT_EQ(LoadSimDeviceState(path, s, error), SimStateLoad::Loaded) << error;
    EXPECT_TRUE(std::equal(loader.begin(), loader.begin() + 56, s.ldrom.begin()));
    // The folder must hold only device.state afterwards, with no temporary file left by a save.
    EXPECT_EQ(std::distance(
                  std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()),
                  std::filesystem::directory_iterator()),
              1);
}

#ifndef _WIN32
using ProgramKilled = StateFileTest;

// Erases and writes through a bus whose device kills the program at the write.
void EraseThenWriteKilledAtTheWrite(const std::string& path) {
    // Runs only inside the death test's child process, so the clock and HID backend installed here
    // do not reach the parent.
    CVirtualClock clock;
    CVirtualBus bus(clock);
    SetClock(&clock);
    SetHidBackend(&bus);
    SimDeviceConfig config = LoaderDevice(0);
    // Kill fault on exchange 2, the write that follows the erase.
    config.fault = {SimFault::Kind::Kill, 2, false};
    config.onFlashChange = [path](const SimDeviceState& s) { SaveSimDeviceState(path, s); };
    CSimDevice& device = bus.AddDevice(config);
    CHidCmd cmd;
    cmd.OpenDevice(device.LoaderIds().vid, device.LoaderIds().pid);
    cmd.WriteReport(ErasePacket(AREA_APROM, 0x1000, 0).data());
    cmd.WriteReport(WritePacket(MODE_LOADER_WRITE, 0, Pattern(56, 6)).data());
}

TEST_F(ProgramKilled, DiesAtTheExchangeAfterTheDeviceCarriedItOut) {
    // If the program were not killed, _Exit(0) would end the child normally, and the SIGKILL
    // expectation would fail.
    EXPECT_EXIT(
        {
            EraseThenWriteKilledAtTheWrite(path);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    SimDeviceState s;
    std::string error;
    // The parent reads the file the child saved: the write was carried out and saved before the
    // kill, and the loader stays selected.
    ASSERT_EQ(LoadSimDeviceState(path, s, error), SimStateLoad::Loaded) << error;
    EXPECT_EQ(s.aprom, Pattern(56, 6));
    EXPECT_TRUE(s.bootFromLdrom);
}
#endif

}  // namespace
