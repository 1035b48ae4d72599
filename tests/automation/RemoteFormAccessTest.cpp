// The remote window's access settings: shown at a glance, stored (the password only as a salted
// hash) and read back by the next window.
#include "automation/RemoteForm.h"
#include "support/ScriptedDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::ScriptedDialogs;

namespace {

// The map plays the stored settings and outlives the forms, so a second form from make() reads
// back what the first one wrote, as the window would after a restart.
struct RemoteFormAccess : ::testing::Test {
    ScriptedDialogs dialogs;
    QMap<QString, QString> store;

    std::unique_ptr<TremoteForm> make()
    {
        return std::make_unique<TremoteForm>(dialogs, "Kestrane test",
            TremoteForm::TcpPortSetting { [] { return std::optional<QString>(QStringLiteral("0")); }, {} },
            automation::TRemoteServer::Hooks {},
            TremoteForm::AccessStore { [this](const QString& key) {
                                          // A missing key gives no value rather than an empty
                                          // text, so a setting never stored can be told from one
                                          // stored as empty.
                                          return store.contains(key)
                                              ? std::optional<QString>(store.value(key))
                                              : std::nullopt;
                                      },
                [this](const QString& key, const QString& value) { store[key] = value; } });
    }
    // Finds a widget by its object name, so renaming one in the form breaks these tests. The
    // failure message gives the name that was not found.
    template <typename W> static W* find(TremoteForm& f, const char* name)
    {
        W* w = f.findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
};

} // namespace

TEST_F(RemoteFormAccess, ShowsWhereItListensWarnsWhenOpenAndStoresOnlyTheHash)
{
    auto form = make();
    auto* label = find<QLabel>(*form, "listenLabel");
    auto* warning = find<QLabel>(*form, "warningLabel");
    EXPECT_EQ(label->text(), QStringLiteral("Not listening"));
    EXPECT_TRUE(warning->isHidden());
    EXPECT_TRUE(store.isEmpty()) << "nothing is stored until something changes";

    // A click is used rather than setChecked() so that the form reacts as it does to a user.
    find<QCheckBox>(*form, "enableCB")->click();
    ASSERT_TRUE(form->server().isListening());
    const QString port = QString::number(form->server().listeningPort());
    EXPECT_EQ(label->text(), QStringLiteral("Listening on 0.0.0.0:") + port);
    EXPECT_FALSE(warning->isHidden()) << "all interfaces and no password";

    auto* password = find<QLineEdit>(*form, "passwordEdit");
    // The typed text is committed by Return. After that the field must be empty, so the password
    // does not stay in the window.
    QTest::keyClicks(password, QStringLiteral("hunter2"));
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_TRUE(password->text().isEmpty());
    ASSERT_TRUE(store.value(TremoteForm::kPasswordHashKey).startsWith(QStringLiteral("sha256:")));
    // Looks through all stored values, not just the hash, for the plain password.
    for (const QString& v : store)
        EXPECT_FALSE(v.contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(automation::passwordMatches(store.value(TremoteForm::kPasswordHashKey), "hunter2"));
    // The server still listens on all interfaces, but the password is enough to take the warning
    // away.
    EXPECT_TRUE(warning->isHidden());

    // Index 1 is the choice for this machine only. It is stored as the word "local", not as the
    // index.
    find<QComboBox>(*form, "listenCB")->setCurrentIndex(1);
    EXPECT_EQ(store.value(TremoteForm::kListenOnKey), QStringLiteral("local"));
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Listening on 127.0.0.1:")))
        << label->text().toStdString();
    find<QCheckBox>(*form, "readOnlyCB")->click();

    auto* allow = find<QLineEdit>(*form, "allowEdit");
    allow->setText(QStringLiteral("10.0.0.0/8 nonsense"));
    // setText() does not emit editingFinished, so the test emits it to have the form take the new
    // list.
    emit allow->editingFinished();
    // The note appears because "nonsense" cannot be read. The text is stored as typed all the
    // same, and the second form gets it back unchanged below.
    EXPECT_FALSE(find<QLabel>(*form, "accessNote")->isHidden());

    auto again = make();
    const automation::TRemoteAccess& a = again->server().access();
    EXPECT_EQ(a.listenOn, automation::TListenOn::ThisMachine);
    EXPECT_TRUE(a.readOnly);
    EXPECT_EQ(a.allowedClients, QStringLiteral("10.0.0.0/8 nonsense"));
    EXPECT_EQ(a.passwordHash, store.value(TremoteForm::kPasswordHashKey));
    // The number of clients was never changed, so the second form has to fall back to the default.
    EXPECT_EQ(a.maxClients, automation::TRemoteAccess::kDefaultMaxClients);

    // The store can be read and written but has no removal, so clearing the password writes an
    // empty value under the same key.
    find<QPushButton>(*again, "clearPasswordBtn")->click();
    EXPECT_EQ(store.value(TremoteForm::kPasswordHashKey), QString());
    EXPECT_TRUE(again->server().access().passwordHash.isEmpty());
}
