// The receive graph: plots received bytes or CSV records on a picture.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace automation {

// The picture and its pen. Coordinates are pixels, x to the right, y downwards; a value v is
// drawn at y = 255 - v. Lines behave as a pen moved with "line to": the end point is not
// painted (the next line starts there and paints it), and a line that starts outside the
// picture is rasterized exactly as if the picture were unbounded. Lines are set pixel by pixel
// (only the part inside the picture is walked, so far-away coordinates cost nothing); text is
// drawn with QPainter.
class TGraphRenderer : public QObject {
    Q_OBJECT
public:
    static constexpr int kWrapX = 500;
    static constexpr QSize kPictureSize { 500, 277 };
    static QColor gridColour() { return QColor(240, 240, 240); }
    static QColor seriesColour(int series); // 1 red, 2 green (0,128,0), 3 blue, 4 black

    // title: "Kestrane" and the version, written after "Graph@" in the background.
    explicit TGraphRenderer(
        const QString& title, QSize pictureSize = kPictureSize, QObject* parent = nullptr);
    ~TGraphRenderer() override;

    // The graph window's size: the background's horizontal lines run to its width, and the pen
    // starts each fresh background at (0, its height).
    void setWindowExtent(int width, int height);

    // Background: grid and stamp in light grey, then the pen black at (0, window height).
    // Drawn over what the picture holds; it does not clear.
    void drawBackground();
    // GraphX := 0, a blank picture, then the background.
    void clear();

    // One received byte (plain graph): advance, then a line from the pen to (GraphX, 255 - b).
    void plotByte(unsigned char b);
    // One completed line as a CSV record: advance, split at commas, move each of the four
    // series to 255 - round(field * scale) as far as the fields and scales go, and draw each
    // series from (GraphX, old y) to (GraphX + 1, new y) in its colour. The pen ends black.
    void plotCsvRecord(std::string_view line);

    // The scale text of series 1..4, read as a decimal number ("1.0" at first). A text that is
    // not a finite number stops a record's values at that series.
    void setScaleText(int series, const QString& text);

    // Operations for scripts.
    // Writes text with its top left corner at (x, y) in the picture's font and font colour.
    void writeText(int x, int y, const QString& text);
    // A new blank picture of the same size; GraphX and the series stay, the pen starts anew
    // (black at (0, 0)).
    void emptyPicture();
    // "1" black, "0" white, "R" red, "G" bright green (0,255,0), "B" blue; nothing otherwise.
    static std::optional<QColor> pointColour(std::string_view code);
    void setPenColour(const QColor& colour);
    // Colours exactly the pixel (x, y) with the pen; the pen keeps its colour.
    void plotPoint(int x, int y);
    // Graph_Point: the pen takes the colour of code (pointColour), then plots (x, y). A code
    // that is no colour leaves the pen as it is, still plots, and returns false (the caller
    // shows "Scripting Error: wrong color! Use R,G,B,0 or 1").
    bool plotPoint(int x, int y, std::string_view colourCode);

    // Stamps the time at (10, 257) and writes the picture as JPEG (quality 100) to
    // dir/GraphYYYYMMDDhhmmss.jpg, replacing a file of that name. On failure returns false with
    // the reason in *error; the picture keeps the stamp either way.
    bool save(const QDateTime& now, const QString& dir, QString* savedPath, QString* error);
    static QString fileNameFor(const QDateTime& now);

    // The picture; reading it marks it clean for changed().
    const QImage& image();
    int GraphX() const { return m_graphX; }
    const std::array<int, 4>& seriesY() const { return m_y; }
    QColor penColour() const { return m_penColour; }
    QPoint penPosition() const { return m_penPos; }

signals:
    // The picture changed since image() was last read (emitted once per such period).
    void changed();

private:
    void touch();
    void advance();
    void lineTo(int x, int y);
    void blankPicture();

    QString m_title;
    QImage m_image;
    int m_windowWidth = 504;
    int m_windowHeight = 344;
    int m_graphX = 0;
    std::array<int, 4> m_y {};
    std::array<std::optional<double>, 4> m_scale;
    QColor m_penColour = Qt::black;
    QColor m_fontColour = Qt::black;
    QPoint m_penPos { 0, 0 };
    bool m_dirty = false;
};

} // namespace automation
