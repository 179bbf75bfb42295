// The transition catalogue and its two lookups.
#include <gtest/gtest.h>

#include <QSet>

#include "composition/modDexter.h"

namespace {

// Pins the size, three rows by position, and the rules that hold for the whole table: names in
// strict order without regard to case, and no name or identifier twice.
TEST(TransitionCatalogue, HoldsThirtySevenRowsInListOrder) {
    const auto& rows = modDexter::TransitionCatalogue();
    ASSERT_EQ(rows.size(), 37u);
    EXPECT_STREQ(rows[0].name, "Barn");
    EXPECT_STREQ(rows[26].name, "SMPTE Wipe");
    EXPECT_STREQ(rows[26].guid, "{dE75D012-7A65-11D2-8CEA-00A0C9441E20}");
    EXPECT_STREQ(rows[36].name, "Zigzag");
    // Both sets hold lower-case text, so two entries that differ only in case would fall together
    // and make a set smaller than 37.
    QSet<QString> names, guids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // An identifier is 36 characters of digits and hyphens plus the two braces.
        EXPECT_EQ(std::strlen(rows[i].guid), 38u) << rows[i].name;
        names.insert(QString(rows[i].name).toLower());
        guids.insert(QString(rows[i].guid).toLower());
        if (i > 0) {
            EXPECT_LT(QString::compare(rows[i - 1].name, rows[i].name, Qt::CaseInsensitive), 0)
                << rows[i].name;
        }
    }
    EXPECT_EQ(names.size(), 37);
    EXPECT_EQ(guids.size(), 37);
}

// Both lookups ignore the case of the key and of the language, and answer in the catalogue's own
// spelling: "fade" leads to an identifier that leads back to "Fade".
TEST(TransitionCatalogue, NamesAndIdentifiersMapBothWays) {
    using modDexter::TransitionGuidFromName;
    using modDexter::TransitionNameFromGuid;
    EXPECT_EQ(TransitionGuidFromName("fade", "EN-US"), "{16B280C5-EE70-11D1-9066-00C04FD9189D}");
    EXPECT_EQ(TransitionNameFromGuid("{de75d012-7a65-11d2-8cea-00a0c9441e20}", "EN-US"),
              "SMPTE Wipe");
    EXPECT_EQ(TransitionGuidFromName("SMPTE Wipe", "en-us"),
              "{dE75D012-7A65-11D2-8CEA-00A0C9441E20}");
    EXPECT_EQ(TransitionNameFromGuid(TransitionGuidFromName("fade", "EN-US"), "En-Us"), "Fade");
    // The default transition of the timeline has its catalogue name.
    EXPECT_EQ(TransitionNameFromGuid(platform::editing::kDefaultTransition, "EN-US"), "SMPTE Wipe");
    // Every row must survive the round trip, which would fail if two rows shared a key.
    for (const auto& row : modDexter::TransitionCatalogue()) {
        EXPECT_EQ(TransitionNameFromGuid(TransitionGuidFromName(row.name, "EN-US"), "EN-US"),
                  row.name);
        EXPECT_EQ(TransitionGuidFromName(QString(row.name).toUpper(), "EN-US"), row.guid);
    }
}

TEST(TransitionCatalogue, AnythingElseGivesEmptyText) {
    using modDexter::TransitionGuidFromName;
    using modDexter::TransitionNameFromGuid;
    // The language has to match as a whole. A bare "EN", another region or a space at either end
    // gives empty text.
    for (const char* language : {"", "EN", "EN-GB", "IT-IT", " EN-US", "EN-US "}) {
        EXPECT_EQ(TransitionGuidFromName("Fade", language), "") << language;
        EXPECT_EQ(TransitionNameFromGuid("{16B280C5-EE70-11D1-9066-00C04FD9189D}", language), "")
            << language;
    }
    for (const char* name : {" Fade", "Fade ", "", "Fad", "Fades", "Crossfade"})
        EXPECT_EQ(TransitionGuidFromName(name, "EN-US"), "") << name;
    // The braces are part of the key and nothing is trimmed, so the same identifier without them,
    // or with a space after it, is unknown.
    for (const char* guid : {"16B280C5-EE70-11D1-9066-00C04FD9189D",
                             "{16B280C5-EE70-11D1-9066-00C04FD9189D} ", "", "Fade"})
        EXPECT_EQ(TransitionNameFromGuid(guid, "EN-US"), "") << guid;
}

}  // namespace
