// The receive graph window: options, the picture, saving it as JPEG.
#pragma once

#include "automation/GraphRenderer.h"

#include <QWidget>
#include <array>
#include <memory>
#include <string_view>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSettings;

namespace common {
class FormStorage;
class IDialogs;
} // namespace common

// The picture widget: shows the renderer's picture; a double click clears the graph.
class TGraphPicture : public QWidget {
    Q_OBJECT
public:
    TGraphPicture(automation::TGraphRenderer& renderer, QWidget* parent = nullptr);

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    automation::TGraphRenderer& m_renderer;
};

// Created once at start, hidden when closed; stays on top. Each show restores the stored
// scale texts and the CSV box (section "TgraphForm"), then draws the background over the
// picture; each close stores them.
//
// The receive dispatcher calls plotByte(b) for every byte while GraphEnabled is set and
// CsvGraphEnabled is not, and plotCsvRecord(line) at each CR in ASCII mode while both are set.
// Scripts draw through renderer(): writeText, emptyPicture, pointColour + setPenColour +
// plotPoint; Graph_Rx sets the GraphEnabled flag itself (the Enable box is not changed).
class TgraphForm : public QWidget {
    Q_OBJECT
public:
    // graphEnabled / csvGraphEnabled: the main window's mirror flags, set from the two boxes on
    // each change (graphEnabled is cleared here; it is not stored). store: the settings store.
    TgraphForm(common::IDialogs& dialogs, QSettings& store, const QString& title, bool& graphEnabled,
        bool& csvGraphEnabled, QWidget* parent = nullptr);
    ~TgraphForm() override;

    void plotByte(unsigned char b) { m_renderer.plotByte(b); }
    void plotCsvRecord(std::string_view line) { m_renderer.plotCsvRecord(line); }
    automation::TGraphRenderer& renderer() { return m_renderer; }

    // Saves the picture to GraphYYYYMMDDhhmmss.jpg in the current directory; a failure is
    // shown with the standard error box. Returns the path written, empty on failure.
    QString saveGraph();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void Image1DblClick();
    void graphEnableClick(bool checked);
    void csvGraphEnableCBClick(bool checked);
    void saveGraphBClick();

    common::IDialogs& m_dialogs;
    bool& m_graphEnabled;
    bool& m_csvGraphEnabled;
    automation::TGraphRenderer m_renderer;
    QGroupBox* GroupBox1;
    QCheckBox* graphEnable;
    QCheckBox* csvGraphEnableCB;
    std::array<QLineEdit*, 4> m_scaleEdits; // scaleY1E .. scaleY4E
    QPushButton* saveGraphB;
    TGraphPicture* Image1;
    std::unique_ptr<common::FormStorage> FormStorage1;
};
