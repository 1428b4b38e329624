/*
 * Tests the settings store against real files in temporary folders. A test stores values or plants
 * a file's text, then looks at the result from several sides: the instance that wrote, a second
 * instance opened on the same path, the raw text of the file, the files set aside next to it and
 * the recorded log lines. The fixture gives a test one folder and one path; the tests that loop
 * over whole files build a folder for each case instead, so that set-aside files and log lines are
 * counted from zero.
 */
#include "companion/user_defaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QTemporaryDir>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/system_log_recorder.h"

namespace lumivar {
namespace {

// False when the file does not open or takes fewer bytes than given. The QFile closes on return,
// so the caller can open the path again at once, and Truncate leaves no tail of a longer earlier
// text.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A file that cannot be opened reads as empty, so a comparison with a text that is not empty also
// fails when the file is missing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The app's log lines while it lives.
struct AppLog : lumivar::testing::SystemLogRecorder {
    AppLog() : SystemLogRecorder("app") {}
};

// The settings files set aside in folder.
QStringList setAsideIn(const QString& folder) {
    // The wildcard stands for the time in the name, which a test cannot know beforehand.
    return QDir(folder).entryList({QStringLiteral("Lumivar.json.unreadable-*")});
}

// A folder of its own with a settings file holding text.
struct SettingsFolder {
    explicit SettingsFolder(const QByteArray& text) : written(writeFile(file, text)) {}

    // The order of these members matters: they are initialised as declared, file is built from
    // folder, and written comes from a write to file. Moving one up would use a member that does
    // not exist yet.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Lumivar.json"));
    // Kept for the test to assert on, as a gtest ASSERT returns from its function and so cannot
    // stand in a constructor.
    const bool written;
};

// gtest builds a new fixture for each test, so no test sees another's settings file.
class UserDefaultsTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp skips the test's body, so no test runs on a path in a folder that
    // was not made.
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    [[nodiscard]] QString path() const { return folder_.filePath(QStringLiteral("Lumivar.json")); }
    [[nodiscard]] QByteArray fileText() const { return readFile(path()); }

    QTemporaryDir folder_;
};

TEST_F(UserDefaultsTest, ValuesReadBackWithTheirTypesAlsoFromAFreshInstance) {
    struct Case {
        const char* name;
        QVariant value;
        QMetaType::Type type;
    };
    // JSON has one kind of number and no bytes, so these are the values whose type could get lost:
    // 42 must come back as Int, 1 << 40 (1099511627776, above the 32-bit limit of 2147483647) as
    // LongLong, and the text "true" as a text. The byte array gives its length, 3, because its
    // zero would otherwise end it after one byte.
    const Case cases[] = {
        {"bool true", true, QMetaType::Bool},
        {"bool false", false, QMetaType::Bool},
        {"text", QStringLiteral("Quellbrook Lumivar é"), QMetaType::QString},
        {"text that reads as a bool", QStringLiteral("true"), QMetaType::QString},
        {"integer", 42, QMetaType::Int},
        {"integer beyond 32 bits", Q_INT64_C(1) << 40, QMetaType::LongLong},
        {"fraction", 0.5, QMetaType::Double},
        {"bytes with a zero", QByteArray("\x01\x00\xff", 3), QMetaType::QByteArray},
        {"list", QVariantList{250, 550}, QMetaType::QVariantList},
        {"dictionary with a list and a bool",
         QVariantMap{{QStringLiteral("mainWindowWidthsStateKey"), QVariantList{250, 550}},
                     {QStringLiteral("sidebarCollapsedKey"), false}},
         QMetaType::QVariantMap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope ends the writing instance before another one opens the file.
            UserDefaults defaults(path());
            ASSERT_TRUE(defaults.setObject(c.value, QStringLiteral("key")));
            EXPECT_EQ(defaults.objectForKey(QStringLiteral("key")), c.value);
        }
        const QVariant reread = UserDefaults(path()).objectForKey(QStringLiteral("key"));
        // The type is checked apart from the value because QVariant compares numbers across types:
        // an Int 42 equals a Double 42.0, so equality alone would let a changed type pass.
        EXPECT_EQ(reread.typeId(), c.type);
        EXPECT_EQ(reread, c.value);
    }
}

TEST_F(UserDefaultsTest, ABoolIsStoredAsAJsonBoolInAReadableFile) {
    UserDefaults defaults(path());
    defaults.setBool(true, QStringLiteral("keepMenuBarRunning"));

    // The file is read while defaults still lives, so setBool must have written it by the time it
    // returns. The match takes in the space after the colon, which indented JSON has and compact
    // JSON lacks; a quoted "true" would fail as well.
    EXPECT_TRUE(fileText().contains("\"keepMenuBarRunning\": true")) << fileText().toStdString();
    EXPECT_EQ(UserDefaults(path()).objectForKey(QStringLiteral("keepMenuBarRunning")).typeId(),
              QMetaType::Bool);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsLieBeneathStoredValuesAndAreNeverWritten) {
    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("absent")));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("absent")).isValid());

    defaults.registerDefaults({{QStringLiteral("flag"), true}, {QStringLiteral("n"), 1}});
    // Names n alone; flag must survive this second call, which shows that registering merges
    // rather than replaces the whole map.
    defaults.registerDefaults({{QStringLiteral("n"), 2}});
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag")));
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("n")), QVariant(2)) << "the later one counts";

    defaults.setBool(false, QStringLiteral("flag"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("flag"))) << "stored above registered";
    // Removing the stored false uncovers the registered true, so the next read tells a removed key
    // from one stored as false.
    ASSERT_TRUE(defaults.setObject(QVariant(), QStringLiteral("flag")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag"))) << "removed: registered again";

    // Nothing is registered on this instance, so an n found here could only have come from what
    // was stored.
    UserDefaults fresh(path());
    EXPECT_FALSE(fresh.objectForKey(QStringLiteral("n")).isValid());
    EXPECT_FALSE(fileText().contains("\"n\""));
}

TEST_F(UserDefaultsTest, AValueThatCannotBeStoredIsRefusedAndNothingChanges) {
    UserDefaults defaults(path());
    ASSERT_TRUE(defaults.setObject(QStringLiteral("kept"), QStringLiteral("key")));
    // The map and the list show that the check reaches into containers: one bad element refuses
    // the whole value. NaN has an accepted type, double, but JSON has no number for it.
    const QVariant refused[] = {
        QPoint(1, 2),
        QVariantMap{{QStringLiteral("inner"), QPoint(1, 2)}},
        QVariantList{1, QPoint(1, 2)},
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (const QVariant& value : refused) {
        SCOPED_TRACE(value.typeName());
        EXPECT_FALSE(defaults.setObject(value, QStringLiteral("key")));
        EXPECT_EQ(defaults.objectForKey(QStringLiteral("key")), QStringLiteral("kept"));
    }
    EXPECT_EQ(UserDefaults(path()).objectForKey(QStringLiteral("key")), QStringLiteral("kept"));
}

// Every file that cannot be read as the settings is moved aside unchanged (kept for the user),
// named in one log line with why, and the settings start from their defaults, written anew.
TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAsideNamedOnceAndTheSettingsStartFromDefaults) {
    // The standard fixes the sequence mt19937 gives for a seed, so the noise is also the same with
    // every library. The cast keeps the low byte of each 32-bit number.
    QByteArray random(4096, '\0');
    std::mt19937 bytes(21);  // fixed: the same noise every run
    for (char& byte : random) {
        byte = static_cast<char>(bytes());
    }
    // Valid JSON that its size alone rules out: the padding fills the limit of 1048576 bytes and
    // the 39 characters around it bring the file to 1048615. It sets keepMenuBarRunning, so
    // reading it after all would show in the check for that key.
    const QByteArray large = R"({"keepMenuBarRunning": true, "pad": ")" +
                             QByteArray(kMaxSettingsFileBytes, 'x') + R"("})";
    struct Case {
        const char* name;
        QByteArray text;
        const char* reason;  // in the log line
    };
    // The reason is looked for as a part of the log line. For the bare JSON string it is just
    // "JSON", which both "not JSON" and "no JSON object" contain, so the test accepts either
    // verdict.
    const Case cases[] = {
        {"truncated",
         R"({"keepMenuBarRunning": true, "windowState": {"mainWindowWidthsStateKey": [250, 5)",
         "not JSON"},
        {"random bytes", random, "not JSON"},
        {"INI text", "[General]\nkeepMenuBarRunning=true\n", "not JSON"},
        {"a JSON array", "[true]", "no JSON object"},
        {"a JSON text", R"("keepMenuBarRunning")", "JSON"},
        {"a valid object above 1 MiB", large, "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFolder settings(c.text);
        ASSERT_TRUE(settings.written);
        const QString& file = settings.file;
        // Must exist before the UserDefaults below, whose constructor is what sets the file aside
        // and logs it.
        AppLog log;

        UserDefaults defaults(file);

        EXPECT_FALSE(defaults.objectForKey(QStringLiteral("keepMenuBarRunning")).isValid());
        const QStringList aside = setAsideIn(settings.folder.path());
        ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        const QString asidePath = settings.folder.filePath(aside.front());
        EXPECT_EQ(readFile(asidePath), c.text) << "kept as it was";
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(file.toStdString()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(asidePath.toStdString()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];

        // Second half: the same instance goes on to write a good file at the old path. Opening
        // that file must neither set anything aside nor log again, hence still one line, and the
        // copy set aside stays as it was.
        defaults.setBool(true, QStringLiteral("keepMenuBarRunning"));
        EXPECT_TRUE(UserDefaults(file).boolForKey(QStringLiteral("keepMenuBarRunning")));
        EXPECT_EQ(readFile(asidePath), c.text);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// The file goes bad while the app runs (another program wrote it): the next write, which merges
// what is in the file, sets it aside first instead of writing over it, and writes what the app
// knew.
TEST_F(UserDefaultsTest, AFileThatGoesBadWhileTheAppRunsIsKeptAsideBeforeTheNextWrite) {
    UserDefaults defaults(path());
    defaults.setBool(true, QStringLiteral("keepMenuBarRunning"));
    // Replaces the file behind the back of defaults, which still holds keepMenuBarRunning in
    // memory. That is the one place the value can come from in the last check.
    ASSERT_TRUE(writeFile(path(), "{\"truncated\": "));
    AppLog log;

    defaults.setBool(false, QStringLiteral("NSQuitAlwaysKeepsWindows"));

    const QStringList aside = setAsideIn(folder_.path());
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(folder_.filePath(aside.front())), "{\"truncated\": ");
    EXPECT_EQ(log.lines().size(), 1u);
    const UserDefaults fresh(path());
    EXPECT_EQ(fresh.objectForKey(QStringLiteral("NSQuitAlwaysKeepsWindows")), QVariant(false));
    EXPECT_EQ(fresh.objectForKey(QStringLiteral("keepMenuBarRunning")), QVariant(true))
        << "what the app knew before the file went bad is kept";
}

// Files that read: nothing is set aside or logged, and a write keeps every value there was, of
// whatever type, beside the new one.
TEST_F(UserDefaultsTest, AReadableFileKeepsEveryValueOfAnyTypeThroughAWrite) {
    struct Case {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"only white space", " \n"},
        {"values of types no reader expects",
         R"({"keepMenuBarRunning": "yes", "windowState": 5, "collapsableSection-Camera": null,
             "nested": {"a": null, "b": [1, null, 1e300, "x"]}, "kept": true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFolder settings(c.text);
        ASSERT_TRUE(settings.written);
        // Empty or blank text gives a null document, whose object() is empty, so for those two
        // cases the file must end up holding the added key and nothing else.
        const QJsonObject before = QJsonDocument::fromJson(c.text).object();
        AppLog log;

        // A temporary instance: it is gone at the end of this statement, before the file is read
        // back.
        UserDefaults(settings.file).setBool(true, QStringLiteral("added"));

        QJsonObject after = QJsonDocument::fromJson(readFile(settings.file)).object();
        // take() also removes the added key, which leaves in after just what must equal the object
        // from before.
        EXPECT_EQ(after.take(QStringLiteral("added")), QJsonValue(true));
        EXPECT_EQ(after, before) << readFile(settings.file).toStdString();
        EXPECT_EQ(setAsideIn(settings.folder.path()).size(), 0);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(UserDefaultsTest, AFileThatCannotBeWrittenIsReportedAndTheValueKeptInMemory) {
    // A folder that is a file: no user, root included, makes a file under it.
    QFile blocker(folder_.filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults defaults(folder_.filePath(QStringLiteral("config/Lumivar.json")));
    // Still true although no write can succeed here: the flag tells of writes that were tried, and
    // opening a path whose file does not exist is no failure.
    EXPECT_TRUE(defaults.isWritable());

    defaults.setBool(true, QStringLiteral("keepMenuBarRunning"));

    EXPECT_FALSE(defaults.isWritable());
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("keepMenuBarRunning")));
}

}  // namespace
}  // namespace lumivar
