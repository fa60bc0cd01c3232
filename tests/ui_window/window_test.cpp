// The window's own pieces, offscreen: placement, repaint areas, the face without its picture,
// the status text in its place, and the threads' contract (a worker's box blocks the worker,
// not the window; after the end every worker call returns at once).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "face/window_layout.h"
#include "hid/hid_backend.h"
#include "online/downloader.h"
#include "ui/controls/draw_helpers.h"
#include "ui/controls/text_progress_ctrl.h"
#include "ui/update_window.h"
#include "ui/window_app.h"

namespace {

// The origin is right/2 - width/2 and bottom/2 - height/2, each half rounded toward zero: for 1920
// by 1040 and the 461 by 249 window, 960 - 230 = 730 and 520 - 124 = 396.
TEST(WindowOrigin, TakesOnlyTheWorkAreasRightAndBottomEdgesHalvedTowardZero) {
    struct Case {
        int right, bottom;
        WindowPoint expected;
    };
    const Case cases[] = {
        {1920, 1040, {730, 396}},  // a task bar at the bottom
        {1920, 1080, {730, 416}},  // one on the left: its width does not count
        {1367, 769, {453, 260}},   // odd edges: each half rounded toward zero
        {400, 200, {-30, -24}},    // a work area smaller than the window
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowOrigin(c.right, c.bottom, WINDOW_WIDTH, WINDOW_HEIGHT), c.expected)
            << c.right << "x" << c.bottom;
    }
}

// Records the area of every paint the window receives.
class PaintSpy : public QObject {
public:
    // The union of every paint region seen while the spy is installed.
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets each paint reach the window, so watching does not change what is
        // drawn.
        return false;
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { Open(IDR_PNG_BACKGROUND); }
    void TearDown() override {
        // The controller before the window, as the program's contract asks.
        m_dlg.reset();
        m_window.reset();
    }
    void Open(int backgroundId) {
        // The old controller goes before the old window, which the assignment below destroys only
        // after the new window is built.
        m_dlg.reset();
        m_window = std::make_unique<CUpdateWindow>(m_loop, backgroundId);
        m_dlg = std::make_unique<CUpdateDlg>(*m_window);
        m_window->Attach(*m_dlg);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Serves the window until done holds (the test thread is the window thread).
    template <typename F>
    bool ServeUntil(F done) {
        // At most 2000 rounds, each one millisecond or more of serving the window's events.
        for (int i = 0; i < 2000 && !done(); ++i)
            QTest::qWait(1);
        // done is asked once more, so the answer matches the state after the last wait.
        return done();
    }
    // Runs act once a box or dialog is up (inside its own event loop).
    void WhenModalShows(std::function<void(QWidget*)> act) {
        // Parented to the window, so a timer that never fires goes away with it.
        auto* poll = new QTimer(m_window.get());
        // Runs inside the box's or dialog's own loop, whose timers still fire. The timer is
        // stopped before act so act runs once, and deleteLater defers its deletion until control
        // has left this slot.
        QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                poll->stop();
                poll->deleteLater();
                act(modal);
            }
        });
        poll->start(5);
    }
    void WhenBoxShows(std::function<void(QMessageBox*)> act) {
        WhenModalShows([act](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Any modal other than a message box fails the test here.
            ASSERT_NE(box, nullptr);
            act(box);
        });
    }
    // grab renders the window together with its children; RGB32 drops alpha, so pixels compare by
    // colour alone.
    QImage Face() { return m_window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    CEventLoop m_loop{Clock()};
    std::unique_ptr<CUpdateWindow> m_window;
    std::unique_ptr<CUpdateDlg> m_dlg;
};

TEST_F(WindowTest, AWorkersInvalidationRepaintsOnlyItsTextsArea) {
    struct Case {
        const char* name;
        std::optional<ViewRect> area;
        QRect expected;
    };
    const Case cases[] = {
        {"status", STATUS_RECT, QRect(38, 82, 385, 28)},
        {"info", INFO_RECT, QRect(38, 131, 385, 30)},
        {"version text: the whole window", std::nullopt, QRect(0, 0, 461, 249)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::qWait(20);  // whatever start-up painting there is, is over
        PaintSpy spy;
        m_window->installEventFilter(&spy);
        // The worker calls Invalidate off the window thread and is joined before any serving, so
        // the repaint must come from what the call queued.
        std::thread worker([&] { m_window->Invalidate(c.area); });
        worker.join();
        EXPECT_TRUE(ServeUntil([&] { return !spy.painted.isEmpty(); }));
        // A further 20 ms catches paints that arrive after the first one, so the recorded region
        // is complete.
        QTest::qWait(20);
        m_window->removeEventFilter(&spy);
        // Children that cover the area paint themselves: the window's part is the rest.
        EXPECT_EQ(spy.painted.boundingRect(), c.expected);
        // Subtracting the expected rectangle leaves nothing, so no paint fell outside it; the
        // nullopt case repaints the whole 461 by 249 face.
        EXPECT_EQ(spy.painted - QRegion(c.expected), QRegion());
    }
}

TEST_F(WindowTest, StatusTextIsRoyalBlueAndALongPathStaysOnOneLineInsideItsRectangle) {
    // A dropped file that no device answers leaves its path on the status line.
    const std::string path =
        "/nowhere/with a folder name long enough/to wrap twice over the status line/and be "
        "clipped at its bottom edge/K61_0105_long.suf";
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    // As a file manager delivers it: the drag enters the window, then drops.
    QDragEnterEvent enter(QPoint(200, 150), Qt::CopyAction, &dropped, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &enter);
    // The window must accept the enter before the drop is sent.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(200, 150), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &drop);
    ASSERT_EQ(m_dlg->Status(), path);
    // A screen reader finds the status line among the window's parts.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_window.get());
    bool read = false;
    // read stays true once any child's name equals the path.
    for (int i = 0; i < window->childCount(); ++i)
        read = read || window->child(i)->text(QAccessible::Name).toStdString() == path;
    EXPECT_TRUE(read);

    const QImage face = Face();
    // Only pixels of exactly this colour count, so anti-aliased edge pixels of other shades are
    // left out.
    const QColor blue(65, 105, 225);
    int inside = 0, below = 0, firstLine = 0, secondLine = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            if (face.pixelColor(x, y) != blue)
                continue;
            // The status rectangle covers x 38 to 422 and y 82 to 109.
            const bool in = QRect(38, 82, 385, 28).contains(x, y);
            inside += in;
            // below is the six-pixel strip from y 110 to 115 under the rectangle and across its
            // width, where a cut second line would show.
            below += (!in && y >= 110 && y < 116 && x >= 38 && x < 423);
            // Row 101 splits the rectangle: the first line stays above it, and any second line
            // would reach it.
            firstLine += in && y < 101;
            secondLine += in && y >= 101;  // below the first line's descenders
        }
    }
    // A path too long for the line keeps one line, its middle elided.
    EXPECT_GT(firstLine, 50);
    EXPECT_EQ(secondLine, 0);
    EXPECT_EQ(below, 0);
    EXPECT_GT(inside, 0);
}

TEST_F(WindowTest, WithoutItsPictureTheWindowKeepsItsSizeABlackFaceAndWorkingControls) {
    Open(IDR_PNG_BACKGROUND + 1000);  // no such picture
    EXPECT_FALSE(m_window->HasBackground());
    EXPECT_EQ(m_window->size(), QSize(461, 249));
    const QImage face = Face();
    EXPECT_EQ(face.size(), QSize(461, 249));
    // Three points far apart, two of them bottom corners, all read black.
    for (const QPoint p : {QPoint(5, 240), QPoint(100, 70), QPoint(450, 240)})
        EXPECT_EQ(face.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
    EXPECT_TRUE(m_window->Control(ID_OPEN)->isVisible());

    // The close button still closes a window that waits for nothing.
    QTest::mouseClick(m_window->Control(ID_CANCEL), Qt::LeftButton);
    EXPECT_EQ(m_window->Result(), DialogResult::Cancel);
}

TEST_F(WindowTest, ControlsStandAtTheirPlacesAndOnlyTheThreeShowAtStart) {
    for (const ControlPlace& place : WindowControls()) {
        // Entries with id 0 are skipped; every other id must name a control.
        if (place.id == 0)
            continue;
        QWidget* w = m_window->Control(place.id);
        ASSERT_NE(w, nullptr) << place.id;
        EXPECT_EQ(w->geometry(), QRect(place.box.x, place.box.y, place.box.width, place.box.height))
            << place.id;
        // This holds only because the window is shown, since every child of a hidden window reads
        // as not visible.
        EXPECT_EQ(w->isVisible(), place.shownAtStart) << place.id;
    }
    // The engineering edits parse what is typed into their labels.
    static_cast<QLineEdit*>(m_window->Control(IDC_EDIT_VID))->setText("7f");
    // The typed "7f" is read as hexadecimal 0x7F and shown with four upper-case digits as 0x007F;
    // the controller's target follows the edit.
    EXPECT_EQ(static_cast<QLabel*>(m_window->Control(IDC_STATIC_VID))->text(), "0x007F");
    EXPECT_EQ(m_dlg->TargetVid(), 0x7F);
    EXPECT_EQ(m_window->Control(ID_OPEN)->accessibleName(), "UPDATE");
    EXPECT_EQ(m_window->Control(ID_CANCEL)->accessibleName(), "Close");
    // The counter is hidden at start and shows on request.
    m_window->ShowCounter(true);
    EXPECT_TRUE(m_window->Control(IDC_COUNTER)->isVisible());
}

TEST_F(WindowTest, AWorkersBoxBlocksTheWorkerWhileTheWindowGoesOn) {
    // Atomic because the worker writes it while the box's timer reads it on the window thread.
    std::atomic<bool> answered{false};
    MessageBoxResult answer = MessageBoxResult::Ok;
    bool ran = false;
    // Starts true, with waitsForUser starting false, so a box that never shows fails both checks.
    bool answeredWhileShown = true;
    bool waitsForUser = false;
    WhenBoxShows([&](QMessageBox* box) {
        waitsForUser = m_window->WorkerWaitsForUser();  // virtual time may go on
        EXPECT_EQ(box->windowTitle(), WINDOW_TITLE);    // the program's name, not its file's
        EXPECT_EQ(box->text(), "Updating firmware. \nDo you want to exit?");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        // The worker has not returned while its box is up.
        answeredWhileShown = answered;
        // The window still serves its loop while the worker waits.
        m_loop.Post([&] { ran = true; });
        m_window->Kick();
        // No is clicked 50 ms later, with box as the timer's context, so the click is dropped if
        // the box is gone by then.
        QTimer::singleShot(50, box, [box] { box->button(QMessageBox::No)->click(); });
    });
    // MessageBox runs off the window thread here and must block until the box is answered.
    std::thread worker([&] {
        answer = m_window->MessageBox("Updating firmware. \nDo you want to exit?",
                                      MessageBoxKind::Question);
        answered = true;
    });
    // The test thread serves the window, which lets the box show and the timer click No.
    EXPECT_TRUE(ServeUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_FALSE(answeredWhileShown);
    EXPECT_TRUE(ran);
    EXPECT_EQ(answer, MessageBoxResult::No);
    EXPECT_TRUE(waitsForUser);
    // Once the box is answered, no worker is waiting any more.
    EXPECT_FALSE(m_window->WorkerWaitsForUser());
    // The window's own question is no worker's wait.
    WhenBoxShows([&](QMessageBox* box) {
        waitsForUser = m_window->WorkerWaitsForUser();
        box->button(QMessageBox::No)->click();
    });
    // Called on the window thread itself; the box is answered inside the WhenBoxShows callback
    // before this returns.
    m_window->MessageBox("Updating firmware. \nDo you want to exit?", MessageBoxKind::Question);
    EXPECT_FALSE(waitsForUser);
}

TEST_F(WindowTest, AfterTheEndAWaitingWorkerIsReleasedAndLaterCallsReturnAtOnce) {
    std::atomic<bool> answered{false};
    // Starts as Yes, so the Ok expected below must come from the call.
    MessageBoxResult answer = MessageBoxResult::Yes;
    WhenBoxShows([&](QMessageBox* box) {
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        // A timer ends the dialog while the worker's box is up.
        m_window->EndDialog(DialogResult::Ok);
    });
    std::thread worker([&] {
        // A Warning box offers only Ok, and ending the dialog hands that answer to the waiting
        // worker.
        answer = m_window->MessageBox("ERROR: Failed to set timer!", MessageBoxKind::Warning);
        answered = true;
    });
    EXPECT_TRUE(ServeUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_EQ(answer, MessageBoxResult::Ok);

    // Nobody serves the window any more: each call returns by itself.
    std::thread late([&] {
        // After EndDialog the window is not served again: the bar keeps 0, a question answers No
        // and a file dialog answers nothing.
        m_window->SetProgressPos(70);
        EXPECT_EQ(m_window->MessageBox("late", MessageBoxKind::Question), MessageBoxResult::No);
        EXPECT_FALSE(m_window->OpenFileDialog({}).has_value());
    });
    // The test thread only joins here and serves no events, so any call that waited for the window
    // would hang the join.
    late.join();
    EXPECT_EQ(m_window->Progress().GetPos(), 0);
}

TEST_F(WindowTest, FileDialogsShowWhatTheControllerAsksForAndCancelAsNothing) {
    // What the open and save dialogs are asked for (the controller's values).
    FileDialogRequest open;
    // The open request asks for the progress strip; the save request sets a title, folder, default
    // name and extension.
    open.filterName = "Safe Update Files(suf)";
    open.filterPattern = "*.suf";
    open.progressStrip = true;
    FileDialogRequest save;
    save.title = "File Save";
    save.initialFolder = QDir::tempPath().toStdString();
    save.filterName = "Bin file";
    save.filterPattern = "*.BIN";
    save.defaultName = "Aprom.bin";
    save.defaultExtension = "BIN";

    struct Seen {
        QString title, filter, suffix, name;
        bool strip = false;
    };
    for (const bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "save" : "open");
        Seen seen;
        std::atomic<bool> done{false};
        // Starts with a value, so an empty result can only come from the cancelled dialog.
        std::optional<std::string> answer = "not asked";
        WhenModalShows([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // The selected file is the dialog's pre-filled name, and the strip counts as present
            // if any progress bar is among the dialog's children.
            seen = {dialog->windowTitle(), dialog->nameFilters().join(";"), dialog->defaultSuffix(),
                    dialog->selectedFiles().value(0),
                    dialog->findChild<QProgressBar*>() != nullptr};
            // Rejecting is the user's cancel, which the window reports as no path.
            dialog->reject();
        });
        std::thread worker([&] {
            answer = saving ? m_window->SaveFileDialog(save) : m_window->OpenFileDialog(open);
            done = true;
        });
        EXPECT_TRUE(ServeUntil([&] { return done.load(); }));
        worker.join();
        EXPECT_FALSE(answer.has_value());
        if (saving) {
            EXPECT_EQ(seen.title, "File Save");
            // The filter reads the name, a space, then the pattern in parentheses.
            EXPECT_EQ(seen.filter, "Bin file (*.BIN)");
            EXPECT_EQ(seen.suffix, "BIN");
            // Only the end is checked, since the folder part comes from the temporary folder.
            EXPECT_TRUE(seen.name.endsWith("/Aprom.bin")) << seen.name.toStdString();
            EXPECT_FALSE(seen.strip);
        } else {
            EXPECT_EQ(seen.filter, "Safe Update Files(suf) (*.suf)");
            EXPECT_TRUE(seen.strip);
        }
    }
}

TEST_F(WindowTest, AWorkersWaitCursorShowsOverTheWindowAndGoesAgain) {
    // The thread is joined before any serving, so this call does not wait for the window; the
    // override appears only once the window runs its events.
    std::thread([&] { m_window->SetWaitCursor(true); }).join();
    ASSERT_TRUE(ServeUntil([] { return QApplication::overrideCursor() != nullptr; }));
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    std::thread([&] { m_window->SetWaitCursor(false); }).join();
    // One restore after one set leaves no override cursor at all.
    EXPECT_TRUE(ServeUntil([] { return QApplication::overrideCursor() == nullptr; }));
}

TEST_F(WindowTest, AWorkersProgressCallReturnsOnceTheBarHasTheValue) {
    // -1 marks that the worker has not read the bar yet.
    std::atomic<int> seen{-1};
    std::thread worker([&] {
        m_window->SetProgressRange(0, 100);
        m_window->SetProgressPos(42);
        seen = m_window->Progress().GetPos();  // read right after the call returned
    });
    // The worker is not joined first: its calls return only once the window thread has served
    // them.
    ASSERT_TRUE(ServeUntil([&] { return seen.load() >= 0; }));
    worker.join();
    EXPECT_EQ(seen.load(), 42);
}

// Answers every download as missing and remembers what was asked for.
class CRecordingDownloader : public IDownloader {
public:
    // Called from the info worker while Urls is read from the test thread, so both take the mutex.
    DownloadResult DownloadToFile(const std::string& url, const std::string&, uint64_t, CCallback&,
                                  const BodyCheck&) override {
        std::lock_guard lock(m_mutex);
        m_urls.push_back(url);
        // An HTTP error with "404" as its text, which the controller reports as a refused
        // download.
        return DownloadResult{DownloadStatus::HttpError, "404"};
    }
    std::vector<std::string> Urls() {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_urls;
};

TEST_F(WindowTest, TheFaceMenuChecksTheServerAndANewerFirmwareShowsTheDownloadButton) {
    CRecordingDownloader downloader;
    m_dlg->SetDownloader(downloader);
    // This is only the base of the request URL; the recording downloader never connects to it.
    m_dlg->SetServerUrl("http://127.0.0.1:9");
    QMenu* menu = m_window->FaceMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Check for new firmware");
    const QImage before = Face();
    menu->actions()[0]->trigger();
    // The checking text is set at once, before the worker asks for anything.
    EXPECT_EQ(m_dlg->Info(), "Checking for new firmware\u2026");
    ASSERT_TRUE(ServeUntil([&] { return !downloader.Urls().empty(); }));
    // The request is the server URL with the firmware list's path after it.
    EXPECT_EQ(downloader.Urls()[0], "http://127.0.0.1:9/QVNUpdate/QVNFWInfoV1.txt");
    // The command the user chose answers in the information line.
    ASSERT_TRUE(ServeUntil([&] { return !m_dlg->AnyWorkerRunning(); }));
    ASSERT_TRUE(
        ServeUntil([&] { return m_dlg->Info() == "The update server refused the download."; }));
    // Lets the information line's repaint land before the face is grabbed.
    QTest::qWait(20);
    const QImage after = Face();
    // INFO_RECT holds left, top, right and bottom, so its width and height are the differences.
    const QRect info(INFO_RECT.left, INFO_RECT.top, INFO_RECT.right - INFO_RECT.left,
                     INFO_RECT.bottom - INFO_RECT.top);
    int changed = 0, outside = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            // A differing pixel counts toward changed inside the information rectangle and toward
            // outside everywhere else.
            const bool differs = before.pixel(x, y) != after.pixel(x, y);
            (info.contains(x, y) ? changed : outside) += differs;
        }
    }
    EXPECT_GT(changed, 100);
    EXPECT_EQ(outside, 0);
    // Saved only when the window is set to take shots.
    if (m_window->TakesShots())
        after.save("check_answer.png");

    QWidget* download = m_window->Control(ID_DOWNLOAD);
    // A refused check leaves the download button hidden; it shows only on request.
    EXPECT_FALSE(download->isVisible());
    m_window->ShowDownloadButton(true);
    EXPECT_TRUE(download->isVisible());
    m_dlg.reset();  // joins the info worker before the downloader goes
}

// ---- Every text whole inside its rectangle ----

// The ink a caption text leaves when drawn at its place on a clear face.
QImage CaptionInk(CaptionText which, const QString& text) {
    // Transparent everywhere, so any pixel with alpha above zero is ink of this text.
    QImage ink(WINDOW_WIDTH, WINDOW_HEIGHT, QImage::Format_ARGB32);
    ink.fill(Qt::transparent);
    QPainter painter(&ink);
    // Every place holding this caption is drawn, in white at its layout font size.
    for (const CaptionPlace& place : CaptionPlaces()) {
        if (place.text == which)
            DrawCaptionText(painter,
                            QRectF(place.box.x, place.box.y, place.box.width, place.box.height),
                            text, MakeCaptionFont(place.fontPixels), Qt::white);
    }
    return ink;
}

// The first place of the caption, or an empty rectangle if it has none.
QRect PlaceOf(CaptionText which) {
    for (const CaptionPlace& place : CaptionPlaces()) {
        if (place.text == which)
            return {place.box.x, place.box.y, place.box.width, place.box.height};
    }
    return {};
}

bool Inked(const QImage& image, int x, int y) {
    // Anti-aliased pixels with partial alpha count as ink too.
    return qAlpha(image.pixel(x, y)) > 0;
}

TEST(CaptionLayout, StatusAndInformationNeverOverlapInTheVersionDisplay) {
    // The rectangles are disjoint, and the ink of two typical texts must not share any pixel
    // either.
    EXPECT_FALSE(PlaceOf(CaptionText::Status).intersects(PlaceOf(CaptionText::Info)));
    const QImage status = CaptionInk(CaptionText::Status, "Orvik K61 Wired (Ver 1.05)");
    const QImage info = CaptionInk(CaptionText::Info, "Update Count = 1");
    int statusInk = 0, infoInk = 0, both = 0;
    for (int y = 0; y < WINDOW_HEIGHT; ++y) {
        for (int x = 0; x < WINDOW_WIDTH; ++x) {
            statusInk += Inked(status, x, y);
            infoInk += Inked(info, x, y);
            both += Inked(status, x, y) && Inked(info, x, y);
        }
    }
    EXPECT_GT(statusInk, 100);
    EXPECT_GT(infoInk, 100);
    EXPECT_EQ(both, 0);
}

struct FixedText {
    const char* name;
    CaptionText place;
    const char* text;
};
// gtest prints the case by its name in failure messages.
void PrintTo(const FixedText& c, std::ostream* os) {
    *os << c.name;
}

class FixedTextFits : public ::testing::TestWithParam<FixedText> {};

// A text cut at its rectangle's edge leaves ink on the rectangle's last row or column; a
// text that fits leaves it clear, and leaves ink inside.
TEST_P(FixedTextFits, LeavesItsRectanglesEdgesClear) {
    const FixedText& c = GetParam();
    const QImage ink = CaptionInk(c.place, QString::fromUtf8(c.text));
    const QRect box = PlaceOf(c.place);
    int inside = 0, edge = 0;
    // QRect's bottom() and right() are its last row and column inside, that is y + height - 1 and
    // x + width - 1.
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            inside += Inked(ink, x, y);
            // Only the bottom row and right column are checked, where a text that wraps too far or
            // runs too long would be cut.
            edge += Inked(ink, x, y) && (y == box.bottom() || x == box.right());
        }
    }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(edge, 0);
}

// Each name becomes the test's suffix, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, FixedTextFits,
    ::testing::Values(
        FixedText{"RestartAdvice", CaptionText::Status,
                  "The device did not restart. Unplug it and plug it in again to resume the "
                  "update."},
        FixedText{"UpdateFailed", CaptionText::Status,
                  "The update failed. Unplug the device and plug it in again to retry, or click "
                  "UPDATE."},
        FixedText{"DeviceLost", CaptionText::Status,
                  "The device was disconnected. Plug it in again and the update resumes."},
        FixedText{"IdleHint", CaptionText::Status, IDLE_HINT},
        FixedText{"NotFound", CaptionText::Status, "Orvik K61 Wired I can not find the device."},
        FixedText{"NoPermission", CaptionText::Status, "No permission to open the device."},
        FixedText{"LongPath", CaptionText::Status,
                  "/home/someone/Downloads/firmware-updates-for-every-keyboard-we-own/"
                  "orvik/K61/2026-12-15/K61_0105_a_very_long_update_file_name.suf"},
        FixedText{"DropIgnored", CaptionText::Info,
                  "The device is busy: the dropped file was ignored."},
        FixedText{"UpdateCount", CaptionText::Info, "Update Count = 1"},
        FixedText{"Checking", CaptionText::Info, "Checking for new firmware\u2026"},
        FixedText{"Latest", CaptionText::Info, "This is the latest firmware."},
        FixedText{"NotOffered", CaptionText::Info, "The server has no firmware for this device."},
        FixedText{"NoDeviceToCheck", CaptionText::Info,
                  "No device to check: plug it in and check again."},
        FixedText{"Unreachable", CaptionText::Info, "The update server cannot be reached."},
        FixedText{"Refused", CaptionText::Info, "The update server refused the download."},
        FixedText{"Unreadable", CaptionText::Info,
                  "The firmware list from the server is unreadable."},
        FixedText{"NotSaved", CaptionText::Info, "The firmware list cannot be saved here."},
        FixedText{"CheckBusy", CaptionText::Info,
                  "The device is busy: check again when it is free."},
        FixedText{"Version", CaptionText::FileVersion, "01.05"}),
    [](const ::testing::TestParamInfo<FixedText>& info) { return std::string(info.param.name); });

TEST(CaptionLayout, ALongPathKeepsItsStartAndItsFileNameOnOneLine) {
    const QString path =
        "/home/someone/Downloads/firmware-updates-for-every-keyboard-we-own/orvik/K61/"
        "2026-12-15/K61_0105_a_very_long_update_file_name.suf";
    const QImage ink = CaptionInk(CaptionText::Status, path);
    const QRect box = PlaceOf(CaptionText::Status);
    // One line: nothing below the first line's height.
    const int lineHeight = QFontMetrics(MakeCaptionFont(16)).height();
    int below = 0;
    for (int y = box.top() + lineHeight; y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            below += Inked(ink, x, y);
    }
    EXPECT_EQ(below, 0);
    const QString elided =
        QFontMetricsF(MakeCaptionFont(16)).elidedText(path, Qt::ElideMiddle, box.width());
    EXPECT_TRUE(elided.startsWith("/home/"));
    EXPECT_TRUE(elided.endsWith("file_name.suf"));
}

// ---- Keyboard ----

TEST_F(WindowTest, SpaceAtLaunchEndsNothingAndTabShowsWhereTheFocusIs) {
    // The window is activated so the key goes to its focused part.
    m_window->activateWindow();
    QTest::qWait(20);
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Space);  // to the focused part
    QTest::qWait(20);
    // Space reached the focused part without ending the dialog, and the close button was not the
    // part that had focus.
    EXPECT_FALSE(m_window->Result().has_value());
    EXPECT_FALSE(m_window->Control(ID_CANCEL)->hasFocus());

    const QImage before = Face();
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Tab);
    QTest::qWait(20);
    QWidget* focused = QApplication::focusWidget();
    // One Tab lands on one of the two shown buttons.
    ASSERT_TRUE(focused == m_window->Control(ID_OPEN) || focused == m_window->Control(ID_CANCEL));
    const QImage after = Face();
    const QRect button = focused->geometry();
    // Pixels that differ inside the focused button's geometry are the drawn focus indicator.
    int changed = 0;
    for (int y = button.top(); y <= button.bottom(); ++y) {
        for (int x = button.left(); x <= button.right(); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y);
    }
    EXPECT_GT(changed, 20);  // the focus indicator
    if (m_window->TakesShots())
        after.save("focus_indicator.png");
}

TEST_F(WindowTest, EnterOnTheFocusedUpdateButtonOpensTheFileDialog) {
    QWidget* update = m_window->Control(ID_OPEN);
    // Focus is given by Tab, as a keyboard user would give it.
    update->setFocus(Qt::TabFocusReason);
    bool opened = false;
    WhenModalShows([&](QWidget* modal) {
        opened = qobject_cast<QFileDialog*>(modal) != nullptr;
        modal->close();
    });
    QTest::keyClick(update, Qt::Key_Return);
    EXPECT_TRUE(ServeUntil([&] { return opened; }));
    // Lets any worker the button started finish before the fixture tears the window down.
    ServeUntil([&] { return !m_dlg->AnyWorkerRunning(); });
}

TEST_F(WindowTest, EnterOnTheCloseQuestionAnswersNo) {
    WhenBoxShows([](QMessageBox* box) {
        // No must be the default, so that Enter answers No.
        EXPECT_TRUE(box->defaultButton() == box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(
        m_window->MessageBox("Updating firmware. \nDo you want to exit?", MessageBoxKind::Question),
        MessageBoxResult::No);
}

// ---- First sight ----

// Writes into one list what happened first: the window's paints and the device's calls (a bus
// with no device on it).
class FirstSight : public QObject, public IHidBackend {
public:
    // A copy taken under the lock, since paints and device calls may come from different threads.
    std::vector<std::string> Order() {
        std::lock_guard lock(m_mutex);
        return m_order;
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            Note("paint");
        return false;
    }
    // No device is on the bus, so the controller ends up unable to find one.
    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds>) override {
        Note("device");
        return {};
    }
    HidHandle Open(const std::string&, HidAccess) override {
        Note("device");
        return INVALID_HID_HANDLE;
    }
    HidResult Write(HidHandle, std::span<const uint8_t>, int) override { return {}; }
    HidResult Read(HidHandle, std::span<uint8_t>, int) override { return {}; }
    void Cancel(HidHandle) override {}
    void Close(HidHandle) override {}

private:
    // Repeats in a row collapse into one entry: paint, paint, device, paint gives paint, device,
    // paint.
    void Note(const std::string& what) {
        std::lock_guard lock(m_mutex);
        if (m_order.empty() || m_order.back() != what)
            m_order.push_back(what);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_order;
};

TEST(FirstSight, TheWindowPaintsBeforeTheDeviceIsAskedAnything) {
    FirstSight sight;
    // Installed before the window and controller exist, so their very first device call is noted.
    SetHidBackend(&sight);
    CEventLoop loop{Clock()};
    auto window = std::make_unique<CUpdateWindow>(loop);
    auto dlg = std::make_unique<CUpdateDlg>(*window);
    window->Attach(*dlg);
    // The spy goes in before StartWhenShown, so the first paint is recorded.
    window->installEventFilter(&sight);
    StartWhenShown(*window, *dlg, ORVIK_DEMO_SUF);
    // Up to about two seconds for the workers started at launch.
    for (int i = 0; i < 2000 && dlg->AnyWorkerRunning(); ++i)
        QTest::qWait(1);
    window->removeEventFilter(&sight);
    const std::vector<std::string> order = sight.Order();
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "paint");
    EXPECT_NE(std::find(order.begin(), order.end(), "device"), order.end());
    // The empty enumeration shows as the not-found text on the status line.
    EXPECT_EQ(dlg->Status(), "Orvik K61 Wired I can not find the device.");
    dlg.reset();
    window.reset();
    // Cleared only after both are gone, so no late call reaches the destroyed spy.
    SetHidBackend(nullptr);
}

}  // namespace
