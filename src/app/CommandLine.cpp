// The command line: one parser for every mode of the program (window, --run, --encode-macro).
#include "app/CommandLine.h"

#include "common/ProfileStore.h"

#include <QSet>

namespace app {

namespace {

// The toolkit's own options (it takes them with one or two dashes); the first set takes a value.
const QSet<QString>& toolkitOptionsWithValue()
{
    // Names are kept without dashes, since the parser strips one or two before it looks them up.
    // An option missing here would be refused as unknown, or its value taken for a script file if
    // it were listed as a flag.
    static const QSet<QString> options = { QStringLiteral("platform"), QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"), QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"), QStringLiteral("qwindowtitle"), QStringLiteral("session"),
        QStringLiteral("display"), QStringLiteral("geometry"), QStringLiteral("style"),
        QStringLiteral("stylesheet"), QStringLiteral("name"), QStringLiteral("title"),
        QStringLiteral("qmljsdebugger") };
    return options;
}
const QSet<QString>& toolkitFlags()
{
    static const QSet<QString> options = { QStringLiteral("reverse"), QStringLiteral("widgetcount"),
        QStringLiteral("nograb"), QStringLiteral("dograb"), QStringLiteral("sync") };
    return options;
}

// Starts from a fresh TCommandLine, so options parsed before the error do not reach the caller.
TCommandLine refused(const QString& why)
{
    TCommandLine c;
    c.mode = TCommandLine::Mode::UsageError;
    c.error = why;
    return c;
}

} // namespace

QString usage()
{
    // The option names here are written out separately from the parser's own set, so a new option
    // has to be added in both places.
    return QStringLiteral(
        "Usage: kestrane [--profile NAME] [--port NAME] [--baud N] [--connect]\n"
        "                [--log FILE [--stream]] [FILE.ksc]\n"
        "       kestrane --run FILE.ksc [--profile NAME] [--port NAME] [--baud N]\n"
        "       kestrane --encode-macro TEXT\n"
        "       kestrane --help | --version\n"
        "\n"
        "Without --run the main window opens; the options go on top of the stored settings.\n"
        "  --profile NAME   start with the settings saved as profile NAME\n"
        "  --port NAME      the port: a device (/dev/ttyUSB0, a /dev/serial/by-id/ name), loop://\n"
        "  --baud N         the baud rate: a listed rate, any other as the custom rate\n"
        "  --connect        connect once the window is shown\n"
        "  --log FILE       write a log into FILE from the start (headed; --stream: raw bytes)\n"
        "  FILE.ksc         load this script into the script editor\n"
        "  --run FILE.ksc   run the script without windows and print its output; the port opens\n"
        "                   when --port or the profile names one; exit 0, 1 on a script error\n"
        "  --encode-macro TEXT  print the bytes the macro string TEXT sends, as hex pairs\n"
        "  -h, --help       print this text\n"
        "  --version        print the version\n"
        "Usage errors exit with 2.\n");
}

QString versionText()
{
    // The two literals are joined at compile time, which needs KESTRANE_VERSION to be a string
    // literal.
    return QStringLiteral("Kestrane " KESTRANE_VERSION);
}

// One pass collects the options, and the mode is settled only after it, so --port X --run F and
// --run F --port X give the same result. Errors inside the loop are reported in argument order;
// conflicts between options come afterwards.
TCommandLine parseCommandLine(const QStringList& args)
{
    TCommandLine c;
    bool run = false;
    bool encode = false;
    bool windowOnly = false; // an option only the window takes was given
    // Holds the last such option for the message: --connect --log F --run S complains about --log.
    QString windowOnlyName;
    bool toolkit = false;
    QString toolkitName;
    bool stream = false;
    QStringList positional;
    // Holds names without their values, so --port=a --port b counts as a repeat.
    QSet<QString> seen;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // An empty argument and a lone "-" count as positional.
        if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-'))) {
            positional << arg;
            continue;
        }
        // Everything after "--" is positional, so a script whose name starts with a dash can still
        // be given.
        if (arg == QLatin1String("--")) {
            positional << args.mid(i + 1);
            break;
        }
        // Returns at once, so the first deciding argument wins: --help --bogus prints the help,
        // while --bogus --help is a usage error.
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            TCommandLine help;
            help.mode = TCommandLine::Mode::Help;
            return help;
        }
        if (arg == QLatin1String("--version")) {
            TCommandLine version;
            version.mode = TCommandLine::Mode::Version;
            return version;
        }
        // --name=value or --name value.
        QString name = arg;
        QString inlineValue;
        bool hasInline = false;
        if (arg.startsWith(QLatin1String("--"))) {
            // Only the first '=' splits: --port=a=b has the value a=b.
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
                hasInline = true;
            }
        }
        // Prefers the value after '='. Otherwise it takes the next argument as it stands, leading
        // dash or not, and moves i past it so the loop does not read it again. Returns false when
        // no argument is left.
        auto takeValue = [&](QString& out) -> bool {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args.at(++i);
            return true;
        };
        static const QSet<QString> ours = { QStringLiteral("--profile"), QStringLiteral("--port"),
            QStringLiteral("--baud"), QStringLiteral("--connect"), QStringLiteral("--log"),
            QStringLiteral("--stream"), QStringLiteral("--run"), QStringLiteral("--encode-macro") };
        if (ours.contains(name)) {
            if (seen.contains(name))
                return refused(QStringLiteral("%1 is given twice").arg(name));
            seen.insert(name);
            const bool flag = name == QLatin1String("--connect") || name == QLatin1String("--stream");
            if (flag && hasInline)
                return refused(QStringLiteral("%1 takes no value").arg(name));
            QString value;
            if (!flag && !takeValue(value))
                return refused(QStringLiteral("%1 needs a value").arg(name));
            // Catches --port= and an empty next argument. With those refused, an empty string in
            // the result can mean that the option was not given.
            if (!flag && value.isEmpty())
                return refused(QStringLiteral("%1 needs a value").arg(name));
            if (name == QLatin1String("--profile")) {
                if (!common::isProfileName(value))
                    return refused(QStringLiteral("not a profile name: %1 (letters, digits, space, '-', '_' "
                                                  "and '.', at most 64, not starting with '.')")
                                       .arg(value));
                c.profile = value;
            } else if (name == QLatin1String("--port")) {
                c.port = value;
            } else if (name == QLatin1String("--baud")) {
                bool ok = false;
                // toInt fails on trailing letters and on numbers beyond int, such as 3000000000.
                // Refusing 0 as well keeps baud 0 free to mean "not given".
                const int bps = value.toInt(&ok);
                if (!ok || bps <= 0)
                    return refused(QStringLiteral("not a baud rate: %1").arg(value));
                c.baud = bps;
            } else if (name == QLatin1String("--connect")) {
                c.connect = true;
                windowOnly = true;
                windowOnlyName = name;
            } else if (name == QLatin1String("--log")) {
                c.logFile = value;
                windowOnly = true;
                windowOnlyName = name;
            } else if (name == QLatin1String("--stream")) {
                stream = true;
                windowOnly = true;
                windowOnlyName = name;
            } else if (name == QLatin1String("--run")) {
                run = true;
                // The window mode stores its positional script in the same field; the checks after
                // the loop keep the two from meeting.
                c.scriptFile = value;
            } else if (name == QLatin1String("--encode-macro")) {
                encode = true;
                c.macroText = value;
            }
            continue;
        }
        // The toolkit's options, with one dash or two.
        const QString bare = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
        // The value is stepped over but not kept, so that it does not pass for a script: -platform
        // offscreen a.ksc leaves just a.ksc as positional.
        if (toolkitOptionsWithValue().contains(bare)) {
            QString value;
            if (!takeValue(value))
                return refused(QStringLiteral("%1 needs a value").arg(name));
            toolkit = true;
            toolkitName = name;
            continue;
        }
        // A flag with a value, such as --sync=1, falls through to the unknown-option error.
        if (toolkitFlags().contains(bare) && !hasInline) {
            toolkit = true;
            toolkitName = name;
            continue;
        }
        return refused(QStringLiteral("unknown option %1").arg(arg));
    }

    if (encode) {
        // seen already holds --encode-macro itself, so a size above 1 means that another of our
        // options was given, --run included.
        if (seen.size() > 1 || !positional.isEmpty() || toolkit)
            return refused(QStringLiteral("--encode-macro takes its TEXT and nothing else"));
        c.mode = TCommandLine::Mode::EncodeMacro;
        return c;
    }
    // Tested after the loop because --stream may stand before --log. It also comes before the
    // --run checks, so --run F --stream gets this message.
    if (stream && c.logFile.isEmpty())
        return refused(QStringLiteral("--stream goes with --log FILE"));
    c.streamLog = stream;
    if (run) {
        // These refusals leave --run with just --profile, --port and --baud beside it.
        if (windowOnly)
            return refused(QStringLiteral("%1 is for the window, not for --run").arg(windowOnlyName));
        if (toolkit)
            return refused(QStringLiteral("%1 is for the window, not for --run").arg(toolkitName));
        if (!positional.isEmpty())
            return refused(QStringLiteral("unexpected argument: %1").arg(positional.first()));
        c.mode = TCommandLine::Mode::Run;
        return c;
    }
    if (positional.size() > 1)
        return refused(QStringLiteral("unexpected argument: %1 (one script file at most)").arg(positional.at(1)));
    // value(0) yields an empty string when no script was named.
    c.scriptFile = positional.value(0);
    c.mode = TCommandLine::Mode::Window;
    return c;
}

} // namespace app
