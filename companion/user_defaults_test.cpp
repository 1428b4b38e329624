/*
 * Exercises UserDefaults on real files in a temporary folder. Values are written through one
 * instance and, where the stored form matters, read back through a second one on the same path,
 * because the first could answer from memory. The raw file text is searched where the JSON itself
 * or the absence of a key counts. Unreadable and unwritable files are set up by hand before the
 * instance is made.
 */
#include "companion/user_defaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <limits>

namespace lumivar {
namespace {

// GoogleTest builds a new fixture for each test, so no test sees another's file; QTemporaryDir
// deletes the folder when the fixture goes.
class UserDefaultsTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    [[nodiscard]] QString path() const { return folder_.filePath(QStringLiteral("Lumivar.json")); }
    // Gives an empty array when the file cannot be opened.
    [[nodiscard]] QByteArray fileText() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder_;
};

TEST_F(UserDefaultsTest, ValuesReadBackWithTheirTypesAlsoFromAFreshInstance) {
    struct Case {
        const char* name;
        QVariant value;
        // Compared separately because QVariant equality converts between number types: an int 42
        // equals a 64-bit 42, so == alone would miss a changed type.
        QMetaType::Type type;
    };
    // The pairs sit close together on purpose: the text "true" must not turn into a bool, and 42
    // must stay an Int while 2^40 (1099511627776) needs a LongLong. The byte array is given its
    // length, 3, since its zero byte would otherwise end it after one byte.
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
            // The inner block destroys the writer before the file is read again. All cases share
            // one key, so each also replaces a value of another kind or content.
            UserDefaults defaults(path());
            ASSERT_TRUE(defaults.setObject(c.value, QStringLiteral("key")));
            EXPECT_EQ(defaults.objectForKey(QStringLiteral("key")), c.value);
        }
        const QVariant reread = UserDefaults(path()).objectForKey(QStringLiteral("key"));
        EXPECT_EQ(reread.typeId(), c.type);
        EXPECT_EQ(reread, c.value);
    }
}

TEST_F(UserDefaultsTest, ABoolIsStoredAsAJsonBoolInAReadableFile) {
    UserDefaults defaults(path());
    defaults.setBool(true, QStringLiteral("keepMenuBarRunning"));

    // The match includes the space after the colon, so it depends on the JSON layout. The writing
    // instance is still alive, so setBool must have written by the time it returns.
    EXPECT_TRUE(fileText().contains("\"keepMenuBarRunning\": true")) << fileText().toStdString();
    // Checks the type, since the text "true" would also pass boolForKey.
    EXPECT_EQ(UserDefaults(path()).objectForKey(QStringLiteral("keepMenuBarRunning")).typeId(),
              QMetaType::Bool);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsLieBeneathStoredValuesAndAreNeverWritten) {
    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("absent")));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("absent")).isValid());

    defaults.registerDefaults({{QStringLiteral("flag"), true}, {QStringLiteral("n"), 1}});
    // Names only "n", so "flag" must survive the second call: registering merges rather than
    // replaces.
    defaults.registerDefaults({{QStringLiteral("n"), 2}});
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag")));
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("n")), QVariant(2)) << "the later one counts";

    // A stored false must count as present, or the registered true would show through.
    defaults.setBool(false, QStringLiteral("flag"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("flag"))) << "stored above registered";
    ASSERT_TRUE(defaults.setObject(QVariant(), QStringLiteral("flag")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag"))) << "removed: registered again";

    // Registered defaults belong to one instance, so this one knows "n" only if it leaked into the
    // file.
    UserDefaults fresh(path());
    EXPECT_FALSE(fresh.objectForKey(QStringLiteral("n")).isValid());
    EXPECT_FALSE(fileText().contains("\"n\""));
}

TEST_F(UserDefaultsTest, AValueThatCannotBeStoredIsRefusedAndNothingChanges) {
    UserDefaults defaults(path());
    ASSERT_TRUE(defaults.setObject(QStringLiteral("kept"), QStringLiteral("key")));
    // The point is tried bare, in a map and behind a valid list element, so the refusal has to
    // look at every nested value. JSON has no form for NaN.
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

TEST_F(UserDefaultsTest, AFileThatIsNotJsonReadsAsEmptyAndIsWrittenAnew) {
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Valid INI text, which must not be understood as settings.
        file.write("[General]\nkeepMenuBarRunning=true\n");
    }
    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("keepMenuBarRunning")).isValid());

    defaults.setBool(true, QStringLiteral("keepMenuBarRunning"));

    EXPECT_TRUE(UserDefaults(path()).boolForKey(QStringLiteral("keepMenuBarRunning")));
}

TEST_F(UserDefaultsTest, AFileThatCannotBeWrittenIsReportedAndTheValueKeptInMemory) {
    // A folder that is a file: no user, root included, makes a file under it.
    QFile blocker(folder_.filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults defaults(folder_.filePath(QStringLiteral("config/Lumivar.json")));
    // Nothing has been written yet, so no failure is known.
    EXPECT_TRUE(defaults.isWritable());

    defaults.setBool(true, QStringLiteral("keepMenuBarRunning"));

    EXPECT_FALSE(defaults.isWritable());
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("keepMenuBarRunning")));
}

}  // namespace
}  // namespace lumivar
