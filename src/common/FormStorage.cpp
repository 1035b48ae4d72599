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

namespace common {

namespace {
const char* const kStorageProperty = "kesFormStorage";
}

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

// Puts a window back from placementText(); false when the text is not one. A window that
// would lie entirely off every screen (a screen gone since) is moved onto the primary one.
bool applyPlacement(QWidget* window, const QVariant& stored)
{
    if (stored.metaType().id() == QMetaType::QByteArray)
        return window->restoreGeometry(stored.toByteArray()); // written by an earlier version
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
    QRect r(v[0], v[1], v[2], v[3]);
    if (r.width() <= 0 || r.height() <= 0)
        return false;
    bool onScreen = false;
    for (const QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(r);
    if (!onScreen) {
        if (const QScreen* primary = QGuiApplication::primaryScreen())
            r.moveTopLeft(primary->availableGeometry().topLeft());
    }
    window->setGeometry(r);
    Qt::WindowStates states = window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    if (state == QLatin1String("maximized"))
        states |= Qt::WindowMaximized;
    else if (state == QLatin1String("fullscreen"))
        states |= Qt::WindowFullScreen;
    window->setWindowState(states);
    return true;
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
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->setProperty(kStorageProperty, QVariant());
    }
}

void FormStorage::attach(QWidget* window)
{
    m_window = window;
    window->installEventFilter(this);
    window->setProperty(kStorageProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

FormStorage* FormStorage::of(const QWidget* window)
{
    return window ? qobject_cast<FormStorage*>(window->property(kStorageProperty).value<QObject*>()) : nullptr;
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
        [edit](const QVariant& v) {
            edit->setText(v.toString());
            return true;
        });
}

void FormStorage::addText(QComboBox* combo)
{
    addProperty(
        combo->objectName() + QStringLiteral("_Text"), [combo] { return QVariant(combo->currentText()); },
        [combo](const QVariant& v) {
            combo->setCurrentText(v.toString());
            return true;
        });
}

void FormStorage::addValue(QSpinBox* spin)
{
    addProperty(
        spin->objectName() + QStringLiteral("_Value"), [spin] { return QVariant(spin->value()); },
        [spin](const QVariant& v) {
            int value = 0;
            if (!toInt(v, value) || value < spin->minimum() || value > spin->maximum())
                return false;
            spin->setValue(value);
            return true;
        });
}

void FormStorage::addFont(QWidget* widget)
{
    addProperty(
        widget->objectName() + QStringLiteral("_Font"),
        [widget] { return QVariant(widget->font().toString()); },
        [widget](const QVariant& v) {
            QFont font;
            if (!font.fromString(v.toString()))
                return false;
            widget->setFont(font);
            return true;
        });
}

void FormStorage::addLines(QPlainTextEdit* memo)
{
    addProperty(
        memo->objectName() + QStringLiteral("_Lines"), [memo] { return QVariant(memo->toPlainText()); },
        [memo](const QVariant& v) {
            memo->setPlainText(v.toString());
            return true;
        });
}

void FormStorage::addCaption(QLabel* label)
{
    addProperty(
        label->objectName() + QStringLiteral("_Caption"), [label] { return QVariant(label->text()); },
        [label](const QVariant& v) {
            label->setText(v.toString());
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
    for (const auto& [p, value] : values) {
        // Only a value that differs is set, so only a real change runs the change handler.
        if (p->get().toString() == value.toString())
            continue;
        if (!p->set(value))
            unreadable << p->name;
    }
    if (const QString problem = settingsStoreProblem(m_store); !problem.isEmpty()) {
        reportProblem(problem);
        return false;
    }
    if (!unreadable.isEmpty()) {
        reportProblem(QStringLiteral("These stored settings of %1 could not be used and were left as they "
                                     "are: %2.")
                          .arg(m_section, unreadable.join(QStringLiteral(", "))));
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

void FormStorage::reportProblem(const QString& text)
{
    m_dialogs.showError(m_window, QStringLiteral("Settings"), text);
}

} // namespace common
