// One offscreen Qt application for a whole test binary (the controls' and the window's):
// painting text and widgets needs it, and the tests need no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class OffscreenApp : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "offscreen-test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new OffscreenApp);

}  // namespace
