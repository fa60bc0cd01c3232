/*
 * Saves numbered pictures of the whole screen into the folder named by the environment variable,
 * with a tab-separated index beside them; FromEnvironment builds the object only when that folder
 * is named, and each Take adds one picture and one index line.
 */
#include "ui/window_shots.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QWidget>

std::unique_ptr<CWindowShots> CWindowShots::FromEnvironment() {
    const QString folder = qEnvironmentVariable("ORVIK_WINDOW_SHOTS");
    if (folder.isEmpty())
        return nullptr;
    QDir().mkpath(folder);
    return std::make_unique<CWindowShots>(folder);
}

void CWindowShots::Take(QWidget& window, int progress, const std::string& status) {
    window.repaint();
    QScreen* screen = window.screen();
    if (!screen)
        return;
    // The root window: the picture shows where the window stands, as the user sees it.
    const QPixmap shot = screen->grabWindow(0);
    // The counter is raised before use, so names start at shot-01.png; past 99 the field width is
    // exceeded and names simply grow to three digits.
    const QString name = QString("shot-%1.png").arg(++m_nCount, 2, 10, QChar('0'));
    shot.save(m_folder + "/" + name, "PNG");
    QFile index(m_folder + "/shots.txt");
    if (index.open(QIODevice::Append | QIODevice::Text)) {
        QTextStream(&index) << name << '\t' << progress << '\t' << QString::fromStdString(status)
                            << '\n';
    }
}
