// A main window under test: a private config folder and current folder, scripted dialogs, its own port list,
// and the real serial driver (loop:// and ptys only; no system port is ever probed).
#pragma once

#include "app/AppWindows.h"
#include "app/MainForm.h"
#include "serial/ui/PortPanelBinder.h"
#include "tx/TransmitBinder.h"
#include "common/RadioGroup.h"
#include "support/ScriptedDialogs.h"
#include "common/SettingsStore.h"
#include "serial/SerialDriver.h"

#include <QDir>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

// Counts the times a window is shown and hidden from the moment it is created, so that a test
// sees a window that was visible only between two of its own checks.
class ShowHideRecorder : public QObject {
public:
    explicit ShowHideRecorder(QWidget* window) { window->installEventFilter(this); }
    int shows = 0;
    int hides = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        else if (event->type() == QEvent::Hide)
            ++hides;
        return QObject::eventFilter(watched, event);
    }
};

// Clicks an item of a radio group the way a user does: on its round indicator.
inline void clickItem(common::RadioGroup* group, int index)
{
    QRadioButton* b = group->itemButton(index);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

class MainFormFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        store = common::openSettingsStore();
        // The tool windows read and write files in the current folder (the request/response
        // table, saved pictures and receive boxes): each test has its own.
        ASSERT_TRUE(m_work.isValid());
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(m_work.path());
    }
    void TearDown() override
    {
        form.reset();
        windows.reset();
        store.reset();
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        QDir::setCurrent(m_oldCurrent);
    }

    // A bare main window offering ports (without the tool windows).
    TMainForm& makeForm(QStringList ports = { QString::fromLatin1(serial::kLoopPortName) })
    {
        auto d = serial::createSerialDriver();
        driver = d.get();
        form = std::make_unique<TMainForm>(
            dialogs, std::move(d), [ports] { return ports; }, *store, [this] { return listing; });
        return *form;
    }
    // The whole set of nine windows.
    TApplicationWindows& makeWindows(QStringList ports = { QString::fromLatin1(serial::kLoopPortName) })
    {
        auto d = serial::createSerialDriver();
        driver = d.get();
        windows = std::make_unique<TApplicationWindows>(
            dialogs, std::move(d), [ports] { return ports; }, *store, [this] { return listing; });
        return *windows;
    }
    // Closes and destroys the window, as at the end of the program, and re-reads the store.
    void endProgram()
    {
        if (form) {
            form->close();
            form.reset();
        }
        if (windows) {
            windows->MainForm().close();
            windows.reset();
        }
        store->sync();
    }

    // The test's own current folder.
    QString workDir() const { return m_work.path(); }

    ScriptedDialogs dialogs;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TApplicationWindows> windows;
    serial::TSerialDriver* driver = nullptr; // owned by the window
    QStringList listing; // the "COMs" lines the window is given

private:
    QTemporaryDir m_config;
    QByteArray m_oldConfig;
    QTemporaryDir m_work;
    QString m_oldCurrent;
};

} // namespace testsupport
