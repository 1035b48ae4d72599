// Form storage: a window's remembered control properties and placement in the settings store.
#include "common/FormStorage.h"

#include "common/Dialogs.h"
#include "common/RadioGroup.h"
#include "common/SettingsStore.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QWidget>
#include <algorithm>

namespace common {

namespace {

const QString kPlacementName = QStringLiteral("Placement");
const QString kFormVersionName = QStringLiteral("FormVersion");

bool toInt(const QVariant& v, int& out)
{
    bool ok = false;
    out = v.toString().trimmed().toInt(&ok);
    return ok;
}

bool toBool(const QVariant& v, bool& out)
{
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1")) {
        out = true;
        return true;
    }
    if (s == QLatin1String("false") || s == QLatin1String("0")) {
        out = false;
        return true;
    }
    return false;
}

// The placement is the window's own area (without the frame the window system adds) and its
// shown state, written as "x y width height state". Qt's saveGeometry/restoreGeometry are not
// used: restoreGeometry makes room for a title bar it assumes, so a window without one (no
// window manager) came back lower at every start.
QString placementText(const QWidget* window)
{
    const bool maximized = window->isMaximized() || window->isFullScreen();
    const QRect r = maximized ? window->normalGeometry() : window->geometry();
    const QString state = window->isFullScreen() ? QStringLiteral("fullscreen")
        : window->isMaximized()                  ? QStringLiteral("maximized")
                                                 : QStringLiteral("normal");
    return QStringLiteral("%1 %2 %3 %4 %5").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(state);
}

// The screen a stored area belongs to: the one it overlaps most, else the primary one.
const QScreen* screenFor(const QRect& r)
{
    const QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(r);
        const qint64 area = qint64(common.width()) * common.height();
        if (common.isValid() && area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

// Fits an area into the available area of its screen: no larger than it, and inside it. A
// window larger than its screen is never useful, and a huge stored size (a damaged store) would
// otherwise make the window system allocate a backing store of that size.
// The window's own area is fitted with room for the frame the window system puts around it.
QRect fitToScreen(const QWidget* window, QRect r)
{
    const QScreen* screen = screenFor(r);
    if (!screen)
        return r;
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QRect avail = screen->availableGeometry().adjusted(inner.left() - frame.left(),
        inner.top() - frame.top(), inner.right() - frame.right(), inner.bottom() - frame.bottom());
    r.setWidth(std::min(r.width(), avail.width()));
    r.setHeight(std::min(r.height(), avail.height()));
    r.moveLeft(std::clamp(r.left(), avail.left(), avail.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), avail.top(), avail.bottom() - r.height() + 1));
    return r;
}

// Puts a window back from placementText(); false when the text is not one. The area is fitted
// into the screen it is on (a screen gone since: the primary one).
bool applyPlacement(QWidget* window, const QVariant& stored)
{
    if (stored.metaType().id() == QMetaType::QByteArray) {
        // Written by an earlier version.
        if (!window->restoreGeometry(stored.toByteArray()))
            return false;
        window->setGeometry(fitToScreen(window, window->geometry()));
        return true;
    }
    const QStringList parts = stored.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 5)
        return false;
    int v[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok)
            return false;
    }
    const QString& state = parts[4];
    if (state != QLatin1String("normal") && state != QLatin1String("maximized")
        && state != QLatin1String("fullscreen"))
        return false;
    if (v[2] <= 0 || v[3] <= 0)
        return false;
    // Clamped before they are added up, so that no edge overflows.
    constexpr int kFar = 1 << 24;
    const QRect r(std::clamp(v[0], -kFar, kFar), std::clamp(v[1], -kFar, kFar), std::min(v[2], kFar),
        std::min(v[3], kFar));
    window->setGeometry(fitToScreen(window, r));
    Qt::WindowStates states = window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    if (state == QLatin1String("maximized"))
        states |= Qt::WindowMaximized;
    else if (state == QLatin1String("fullscreen"))
        states |= Qt::WindowFullScreen;
    window->setWindowState(states);
    return true;
}

// A text cut to at most max characters; the cut is noted.
QString limitedText(FormStorage& storage, const QVariant& v, int max)
{
    QString text = v.toString();
    if (text.size() > max) {
        storage.noteLimited(QStringLiteral("%1 characters, now %2").arg(text.size()).arg(max));
        text.truncate(max);
    }
    return text;
}

} // namespace

FormStorage::FormStorage(
    QSettings& store, IDialogs& dialogs, QString section, bool storePlacement, QString formVersion)
    : m_store(store)
    , m_dialogs(dialogs)
    , m_section(std::move(section))
    , m_storePlacement(storePlacement)
    , m_formVersion(std::move(formVersion))
{
}

FormStorage::~FormStorage()
{
    if (m_restoredOnce && !m_savedSinceRestore)
        save();
    if (m_window)
        m_window->removeEventFilter(this);
}

void FormStorage::attach(QWidget* window)
{
    m_window = window;
    window->installEventFilter(this);
}

bool FormStorage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Show && !event->spontaneous() && m_restoreOnShow) {
        // The filter sees the event before the window's own show handler.
        restore();
        return false;
    }
    if (event->type() == QEvent::Close) {
        // Let the window decide first; save only a close it accepted.
        static_cast<QObject*>(m_window)->event(event);
        if (event->isAccepted())
            save();
        return true;
    }
    return false;
}

void FormStorage::addProperty(const QString& name, Getter get, Setter set)
{
    m_properties.push_back({ name, std::move(get), std::move(set) });
}

void FormStorage::addChecked(QAbstractButton* box)
{
    addProperty(
        box->objectName() + QStringLiteral("_Checked"), [box] { return QVariant(box->isChecked()); },
        [box](const QVariant& v) {
            bool on = false;
            if (!toBool(v, on))
                return false;
            box->setChecked(on);
            return true;
        });
}

void FormStorage::addItemIndex(RadioGroup* group)
{
    addProperty(
        group->objectName() + QStringLiteral("_ItemIndex"), [group] { return QVariant(group->itemIndex()); },
        [group](const QVariant& v) {
            int index = 0;
            if (!toInt(v, index) || index < -1 || index >= group->count())
                return false;
            group->setItemIndex(index);
            return true;
        });
}

void FormStorage::addText(QLineEdit* edit)
{
    addProperty(
        edit->objectName() + QStringLiteral("_Text"), [edit] { return QVariant(edit->text()); },
        [this, edit](const QVariant& v) {
            edit->setText(limitedText(*this, v, std::min(edit->maxLength(), kMaxLineText)));
            return true;
        });
}

void FormStorage::addText(QComboBox* combo)
{
    addProperty(
        combo->objectName() + QStringLiteral("_Text"), [combo] { return QVariant(combo->currentText()); },
        [this, combo](const QVariant& v) {
            combo->setCurrentText(limitedText(*this, v, kMaxLineText));
            return true;
        });
}

void FormStorage::addValue(QSpinBox* spin)
{
    addProperty(
        spin->objectName() + QStringLiteral("_Value"), [spin] { return QVariant(spin->value()); },
        [this, spin](const QVariant& v) {
            bool ok = false;
            const qlonglong value = v.toString().trimmed().toLongLong(&ok);
            if (!ok)
                return false;
            const qlonglong limited = std::clamp<qlonglong>(value, spin->minimum(), spin->maximum());
            if (limited != value)
                noteLimited(QStringLiteral("%1, now %2").arg(value).arg(limited));
            spin->setValue(int(limited));
            return true;
        });
}

void FormStorage::addFont(QWidget* widget)
{
    addProperty(
        widget->objectName() + QStringLiteral("_Font"),
        [widget] { return QVariant(widget->font().toString()); },
        [this, widget](const QVariant& v) {
            QFont font;
            if (v.toString().size() > kMaxLineText || !font.fromString(v.toString()))
                return false;
            if (font.pointSizeF() > 0) {
                const double size = std::clamp<double>(font.pointSizeF(), kMinFontPoints, kMaxFontPoints);
                if (size != font.pointSizeF()) {
                    noteLimited(QStringLiteral("%1 points, now %2").arg(font.pointSizeF()).arg(size));
                    font.setPointSizeF(size);
                }
            } else if (font.pixelSize() > 0) {
                const int size = std::clamp(font.pixelSize(), kMinFontPoints, kMaxFontPoints);
                if (size != font.pixelSize()) {
                    noteLimited(QStringLiteral("%1 pixels, now %2").arg(font.pixelSize()).arg(size));
                    font.setPixelSize(size);
                }
            }
            widget->setFont(font);
            return true;
        });
}

void FormStorage::addLines(QPlainTextEdit* memo, int maxChars)
{
    addProperty(
        memo->objectName() + QStringLiteral("_Lines"), [memo] { return QVariant(memo->toPlainText()); },
        [this, memo, maxChars](const QVariant& v) {
            memo->setPlainText(limitedText(*this, v, maxChars));
            return true;
        });
}

void FormStorage::addCaption(QLabel* label)
{
    addProperty(
        label->objectName() + QStringLiteral("_Caption"), [label] { return QVariant(label->text()); },
        [this, label](const QVariant& v) {
            label->setText(limitedText(*this, v, kMaxLineText));
            return true;
        });
}

QStringList FormStorage::propertyNames() const
{
    QStringList names;
    for (const Property& p : m_properties)
        names << p.name;
    return names;
}

bool FormStorage::restore()
{
    m_restoredOnce = true;
    m_savedSinceRestore = false;
    QStringList unreadable;
    m_store.beginGroup(m_section);
    QVariant placement;
    if (m_storePlacement && m_window)
        placement = m_store.value(kPlacementName);
    // Read every value before applying any: a change handler may itself touch the store.
    std::vector<std::pair<const Property*, QVariant>> values;
    for (const Property& p : m_properties) {
        if (m_store.contains(p.name))
            values.emplace_back(&p, m_store.value(p.name));
    }
    m_store.endGroup();

    if (placement.isValid() && !applyPlacement(m_window, placement))
        unreadable << kPlacementName;
    m_limited.clear();
    for (const auto& [p, value] : values) {
        // Only a value that differs is set, so only a real change runs the change handler.
        if (p->get().toString() == value.toString())
            continue;
        m_restoring = p;
        const bool used = p->set(value);
        m_restoring = nullptr;
        if (!used)
            unreadable << p->name;
    }
    QStringList limited;
    limited.swap(m_limited);
    if (const QString problem = settingsStoreProblem(m_store); !problem.isEmpty()) {
        reportProblem(problem);
        return false;
    }
    QStringList problems;
    if (!unreadable.isEmpty())
        problems << QStringLiteral("These stored settings of %1 could not be used and were left as they "
                                   "are: %2.")
                        .arg(m_section, unreadable.join(QStringLiteral(", ")));
    if (!limited.isEmpty())
        problems << QStringLiteral("These stored settings of %1 were out of range and were limited: %2.")
                        .arg(m_section, limited.join(QStringLiteral(", ")));
    if (!problems.isEmpty()) {
        reportProblem(problems.join(QLatin1Char('\n')));
        return false;
    }
    return true;
}

bool FormStorage::save()
{
    if (!m_restoredOnce)
        return false;
    m_store.beginGroup(m_section);
    if (m_storePlacement && m_window)
        m_store.setValue(kPlacementName, placementText(m_window));
    for (const Property& p : m_properties)
        m_store.setValue(p.name, p.get());
    m_store.setValue(kFormVersionName, m_formVersion);
    m_store.endGroup();
    m_store.sync();
    m_savedSinceRestore = true;
    if (const QString problem = settingsStoreProblem(m_store); !problem.isEmpty()) {
        reportProblem(problem);
        return false;
    }
    return true;
}

QVariant FormStorage::readValue(const QString& name, const QVariant& fallback) const
{
    return m_store.value(m_section + QLatin1Char('/') + name, fallback);
}

void FormStorage::writeValue(const QString& name, const QVariant& value)
{
    m_store.setValue(m_section + QLatin1Char('/') + name, value);
    m_store.sync();
    if (const QString problem = settingsStoreProblem(m_store); !problem.isEmpty())
        reportProblem(problem);
}

void FormStorage::noteLimited(const QString& detail)
{
    m_limited << (m_restoring ? m_restoring->name + QStringLiteral(" (") + detail + QLatin1Char(')') : detail);
}

void FormStorage::reportProblem(const QString& text)
{
    // The windows share one store: a problem of the store itself is said once, not by each.
    static const char kReported[] = "kestraneReportedProblem";
    if (m_store.property(kReported).toString() == text)
        return;
    m_store.setProperty(kReported, text);
    m_dialogs.showError(m_window, QStringLiteral("Settings"), text);
}

} // namespace common
