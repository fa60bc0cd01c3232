// For tests only: when ORVIK_WINDOW_SHOTS names a folder, the window saves a picture of the
// screen there each time its status line changes and when the progress bar reaches 50, and
// appends a line "FILE<TAB>PROGRESS<TAB>STATUS" to shots.txt in that folder. A test started
// on a virtual display reads them to check what the user saw. Without the variable nothing
// is saved.
#pragma once

#include <QString>
#include <memory>
#include <string>

class QWidget;

class CWindowShots {
public:
    // Null when the variable is not set.
    static std::unique_ptr<CWindowShots> FromEnvironment();
    explicit CWindowShots(const QString& folder) : m_folder(folder) {}

    // Repaints window at once and saves the screen as the window system shows it.
    void Take(QWidget& window, int progress, const std::string& status);

private:
    QString m_folder;
    int m_nCount = 0;
};
