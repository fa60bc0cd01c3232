// A file the session would refuse is refused while the device still runs its application:
// nothing is sent to it, its loader area is not written and it is not switched into its
// loader, where a refusal by the session would have left it. What only the loader's answer
// tells (the family-5 image limit) stays with the session.
#include "app/road_fixture.h"

namespace {

using namespace road;

struct EarlyCase {
    const char* name;
    int family;
    std::vector<uint8_t> file;
};
void PrintTo(const EarlyCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> WithoutSignature(std::vector<uint8_t> file) {
    file[0] ^= 0xFF;
    return file;
}

class RefusedBeforeTheModeChange : public UpdateRoad,
                                   public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(RefusedBeforeTheModeChange, ByTheCommandLineADropAndTheOpenDialog) {
    const EarlyCase& c = GetParam();
    CSimDevice& device = Attach(Device(c.family));
    const std::vector<uint8_t> aprom = device.Aprom(0x400);
    const std::vector<uint8_t> ldrom = device.Ldrom();
    const std::string path = m_dir.Write("K61_0100_bad.suf", c.file);
    const std::string box = "ret DecFirmware Update File Error(0x6C20,0x1A01)";

    // Each road ends before the next begins: a drop is ignored while the device is busy.
    const auto idle = [this] { return !m_dlg->AnyWorkerRunning(); };
    Start(path);
    ASSERT_TRUE(RunUntil(idle));
    m_dlg->OnDropFiles({path});
    ASSERT_TRUE(RunUntil(idle));
    m_view.openAnswer = path;
    m_dlg->OnCommand(ID_OPEN);
    ASSERT_TRUE(RunUntil(idle));
    m_loop.RunFor(10'000);  // a switch into the loader would have shown by now

    const std::vector<ShownBox> boxes = m_view.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (const ShownBox& shown : boxes)
        EXPECT_EQ(shown.text, box);
    EXPECT_EQ(device.ExchangeCount(), 0);
    EXPECT_FALSE(device.InLoader());
    EXPECT_EQ(device.Ldrom(), ldrom);
    EXPECT_EQ(device.Aprom(0x400), aprom);
    EXPECT_FALSE(m_dlg->UpdateRequested());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedBeforeTheModeChange,
    ::testing::Values(
        // No family programs a payload over the file limit.
        EarlyCase{"Family3PayloadOverTheFileLimit", 3, PackSuf(K61, Image(0x1F001))},
        EarlyCase{"Family6PayloadOverTheFileLimit", 6, PackSuf(K61, Image(0x1F001))},
        EarlyCase{"Family7PayloadOverTheFileLimit", 7, PackSuf(K61, Image(0x1F001))},
        // Which family a running application has is not known before its loader answers:
        // the signature the families of loaders A and B check is required.
        EarlyCase{"NoSignature", 3, WithoutSignature(PackSuf(K61, Image()))},
        EarlyCase{"NoImage", 3, PackSuf(K61, {})}),
    CaseName<EarlyCase>);

TEST_F(UpdateRoad, AFileWithoutTheSignatureStillGoesToALoaderWhoseFamilyDoesNotCheckIt) {
    CSimDevice& device = Attach(Device(5, K61, true));
    const std::vector<uint8_t> image = Image();
    const std::string path =
        m_dir.Write("K61_0100_plain.suf", WithoutSignature(PackSuf(K61, image)));
    Start(path);
    ASSERT_TRUE(m_dlg->UpdateRequested());
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
}

}  // namespace
