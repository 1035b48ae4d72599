// The side column view.
#include "rx/ui/SideColumnView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <algorithm>

namespace rx {

// Shows a column of one-byte lines kept elsewhere, turning a byte into text only when it is
// painted or read. The scroll bar's value is an index into the column, while selection and scroll
// position are remembered as serials, which stay with a line when older ones drop out. After the
// column changes, columnChanged() must run: it resets the bar's range, restores the position and
// schedules the repaint. paintEvent() then draws from a cache with one layout per byte value, and
// the mouse and key handlers move the selection or the bar.
TSideColumnView::TSideColumnView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
}

void TSideColumnView::setColumn(const TSideColumn* column, Format format)
{
    m_column = column;
    m_format = format;
    // The cached layouts hold text made by the previous format, so none may survive the switch.
    m_laidOut.fill(false);
    m_hasSelection = false;
    columnChanged(true);
}

std::size_t TSideColumnView::lineCount() const
{
    return m_column ? m_column->size() : 0;
}

QString TSideColumnView::lineText(std::size_t i) const
{
    if (!m_column || !m_format || i >= m_column->size())
        return {};
    // The buffer is shared by the text methods and by painting; the QString returned holds its own
    // copy, so the next call may overwrite it.
    m_scratch.clear();
    m_format(m_scratch, m_column->at(i));
    return QString::fromLatin1(m_scratch.data(), qsizetype(m_scratch.size()));
}

QString TSideColumnView::text() const
{
    if (!m_column || !m_format)
        return {};
    m_scratch.clear();
    for (std::size_t i = 0; i < m_column->size(); ++i) {
        if (i)
            m_scratch.push_back('\n');
        m_format(m_scratch, m_column->at(i));
    }
    return QString::fromLatin1(m_scratch.data(), qsizetype(m_scratch.size()));
}

std::uint64_t TSideColumnView::oldestSerial() const
{
    // With total() 100500 and size() 100000 the oldest line has serial 500, and index 3 has serial
    // 503.
    return m_column ? m_column->total() - m_column->size() : 0;
}

QString TSideColumnView::selectedText() const
{
    if (!m_hasSelection || !m_column || !m_format || m_column->size() == 0)
        return {};
    const std::uint64_t oldest = oldestSerial();
    const std::uint64_t newest = m_column->total() - 1;
    // Selected lines may have left the column since. With the oldest serial at 500, a selection of
    // 490 to 510 yields 500 to 510, while 480 to 490 gives from 500 and to 490, hence no text.
    const std::uint64_t from = std::max(std::min(m_anchor, m_current), oldest);
    const std::uint64_t to = std::min(std::max(m_anchor, m_current), newest);
    if (from > to)
        return {};
    m_scratch.clear();
    for (std::uint64_t s = from; s <= to; ++s) {
        if (s > from)
            m_scratch.push_back('\n');
        m_format(m_scratch, m_column->at(std::size_t(s - oldest)));
    }
    return QString::fromLatin1(m_scratch.data(), qsizetype(m_scratch.size()));
}

void TSideColumnView::selectAll()
{
    if (!m_column || m_column->size() == 0)
        return;
    m_hasSelection = true;
    m_anchor = oldestSerial();
    m_current = m_column->total() - 1;
    viewport()->update();
}

void TSideColumnView::copy() const
{
    const QString t = selectedText();
    // Without selected text the clipboard keeps what it had.
    if (!t.isEmpty())
        QApplication::clipboard()->setText(t);
}

bool TSideColumnView::atEnd() const
{
    const QScrollBar* bar = verticalScrollBar();
    // Also true when all lines fit, since value and maximum are then both 0; a short column
    // therefore follows new lines as it outgrows the view.
    return bar->value() >= bar->maximum();
}

int TSideColumnView::lineHeight() const
{
    // Never 0, because other methods divide by it.
    return std::max(1, fontMetrics().height());
}

int TSideColumnView::visibleLines() const
{
    return std::max(1, viewport()->height() / lineHeight());
}

void TSideColumnView::updateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const int lines = int(lineCount());
    // The maximum is the first line of the last full page: 100 lines with 10 visible give 90.
    bar->setRange(0, std::max(0, lines - visibleLines()));
    bar->setPageStep(visibleLines());
    bar->setSingleStep(1);
}

void TSideColumnView::columnChanged(bool follow)
{
    QScrollBar* bar = verticalScrollBar();
    // Read before the range is updated, as a larger maximum would make a view at its end look
    // scrolled up.
    const bool wasAtEnd = atEnd();
    // the first shown line keeps its place while older lines fall off the top
    const std::uint64_t firstShown = m_shownOldest + std::uint64_t(bar->value());
    updateScrollBar();
    if (follow || wasAtEnd) {
        bar->setValue(bar->maximum());
    } else {
        const std::uint64_t oldest = oldestSerial();
        bar->setValue(firstShown > oldest ? int(std::min<std::uint64_t>(firstShown - oldest, INT32_MAX)) : 0);
    }
    m_shownOldest = oldestSerial();
    viewport()->update();
}

std::uint64_t TSideColumnView::serialAt(int y) const
{
    // A y above the viewport counts as the first row. Nothing limits the result at the bottom, so
    // callers cap it at the newest serial.
    return oldestSerial() + std::uint64_t(verticalScrollBar()->value())
        + std::uint64_t(std::max(0, y) / lineHeight());
}

void TSideColumnView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    if (!m_column || !m_format)
        return;
    const int h = lineHeight();
    const int first = verticalScrollBar()->value();
    const int count = int(m_column->size());
    const std::uint64_t oldest = oldestSerial();
    const std::uint64_t selFrom = std::min(m_anchor, m_current);
    const std::uint64_t selTo = std::max(m_anchor, m_current);
    const QPalette& pal = palette();
    // The bound reaches one row past the viewport height so that a partly visible bottom row is
    // drawn too.
    for (int row = 0, i = first; i < count && row * h < viewport()->height() + h; ++row, ++i) {
        const std::uint64_t serial = oldest + std::uint64_t(i);
        const QRect line(0, row * h, viewport()->width(), h);
        const bool selected = m_hasSelection && serial >= selFrom && serial <= selTo;
        if (selected)
            p.fillRect(line, pal.highlight());
        p.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        const unsigned char b = m_column->at(std::size_t(i));
        if (!m_laidOut[b]) {
            m_scratch.clear();
            m_format(m_scratch, b);
            m_lines[b] = QStaticText(QString::fromLatin1(m_scratch.data(), qsizetype(m_scratch.size())));
            // Without this Qt would guess the format and could take a line containing markup
            // characters for rich text.
            m_lines[b].setTextFormat(Qt::PlainText);
            m_lines[b].prepare(QTransform(), font());
            m_laidOut[b] = true;
        }
        // The colour comes from the pen at drawing time, so one layout serves both selected and
        // plain rows.
        p.drawStaticText(QPointF(4, row * h), m_lines[b]);
    }
}

void TSideColumnView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_laidOut.fill(false);
}

void TSideColumnView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Taken before the range changes: a shrinking viewport raises the maximum, and the old value
    // would no longer count as the end.
    const bool wasAtEnd = atEnd();
    updateScrollBar();
    if (wasAtEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TSideColumnView::mousePressEvent(QMouseEvent* event)
{
    // A zero line count also covers an unset column, which makes total() - 1 below valid.
    if (event->button() != Qt::LeftButton || lineCount() == 0)
        return QAbstractScrollArea::mousePressEvent(event);
    const std::uint64_t s = std::min(serialAt(int(event->position().y())), m_column->total() - 1);
    // Shift keeps the existing anchor and so extends the selection; with no selection there is no
    // anchor to keep.
    if (!(event->modifiers() & Qt::ShiftModifier) || !m_hasSelection)
        m_anchor = s;
    m_current = s;
    m_hasSelection = true;
    viewport()->update();
}

void TSideColumnView::mouseMoveEvent(QMouseEvent* event)
{
    // Move events report held buttons through buttons(); button() is always NoButton for them.
    if (!(event->buttons() & Qt::LeftButton) || !m_hasSelection || lineCount() == 0)
        return QAbstractScrollArea::mouseMoveEvent(event);
    m_current = std::min(serialAt(int(event->position().y())), m_column->total() - 1);
    viewport()->update();
}

void TSideColumnView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        bar->setValue(0);
        break;
    case Qt::Key_End:
        bar->setValue(bar->maximum());
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
}

QSize TSideColumnView::sizeHint() const
{
    return { 60, 200 };
}

TSideColumnView* TSideColumnView::replaceEditor(QPlainTextEdit* memo)
{
    if (!memo)
        return nullptr;
    QWidget* parent = memo->parentWidget();
    auto* view = new TSideColumnView(parent);
    view->setObjectName(memo->objectName());
    view->setToolTip(memo->toolTip());
    view->setFont(memo->font());
    view->setSizePolicy(memo->sizePolicy());
    view->setMinimumSize(memo->minimumSize());
    view->setMaximumSize(memo->maximumSize());
    view->setGeometry(memo->geometry());
    if (auto* splitter = qobject_cast<QSplitter*>(parent))
        splitter->replaceWidget(splitter->indexOf(memo), view);
    else if (parent && parent->layout())
        delete parent->layout()->replaceWidget(memo, view);
    // isHidden() is false for a memo whose window is merely not shown yet, where isVisible() would
    // wrongly hide the view. It has to be read before the memo is hidden.
    view->setVisible(!memo->isHidden());
    memo->hide();
    // The memo lives on until the event loop deletes it; without a name it cannot be found in
    // place of the view.
    memo->setObjectName(QString());
    memo->deleteLater();
    return view;
}

} // namespace rx
