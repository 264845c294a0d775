/*
 * Checks a table that maps FIDs to names and types and names back to FIDs, filled from XML given
 * as a path or as bytes. Entries keep their document order for access by index, while look-ups by
 * FID take the latest entry and look-ups by name the earliest. One default map is state shared by
 * the tests: create with true or set_default installs it, and destroying that map clears it. The
 * life cycle test ends with no default, because the first test expects none.
 */
#include <zarn/detail/RT_FieldMap.h>

#include "counting_new.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace WOX;

namespace {

// Ends a map through destroy rather than plain delete, so a map that is the default also stops
// being it.
struct MapDeleter {
    void operator()(RT_FieldMap* map) const { RT_FieldMap::destroy(map); }
};
using MapPtr = std::unique_ptr<RT_FieldMap, MapDeleter>;

MapPtr map_of(const std::string& xml)
{
    // False keeps the new map from becoming the default, so the returned pointer is its sole
    // owner.
    return MapPtr(RT_FieldMap::create(xml.data(), xml.size(), false));
}

const char* const kFieldsFile = ZARN_TEST_DATA_DIR "/fields.xml";

TEST(RT_FieldMap, ReadsFieldElementsWithAllThreeAttributes)
{
    MapPtr map(RT_FieldMap::create(kFieldsFile, false));
    ASSERT_TRUE(map);
    EXPECT_EQ(RT_FieldMap::get_default(), nullptr);
    EXPECT_EQ(map->count(), 5u);  // the lower-case "field" and the Field without type are skipped
    EXPECT_STREQ(map->get_name(22, "?"), "BID");
    EXPECT_STREQ(map->get_name(25, "?"), "ASK");
    EXPECT_EQ(map->get_id("ASK"), 25);
    EXPECT_EQ(map->get_type(32), RT_FieldMap::RT_Integer64);
    EXPECT_EQ(map->get_type(3), RT_FieldMap::RT_StringType);
    EXPECT_EQ(map->get_id("LOWER"), 0);
    EXPECT_EQ(map->get_id("NOTYPE"), 0);
    EXPECT_STREQ(map->get_name_by_idx(0), "BID");
    EXPECT_EQ(map->get_id_by_idx(4), 32);
    EXPECT_EQ(map->get_type_by_idx(2), RT_FieldMap::RT_PriceType);
}

TEST(RT_FieldMap, LaterEntryNamesAFidEarlierEntryKeepsAName)
{
    MapPtr map = map_of("<Field name=\"BID\" id=\"10\" type=\"4\"/>\n"
                        "<Field name=\"BID2\" id=\"10\" type=\"2\"/>\n"
                        "<Field name=\"LAST\" id=\"6\" type=\"4\"/>\n"
                        "<Field name=\"LAST\" id=\"7\" type=\"4\"/>\n");
    ASSERT_TRUE(map);
    // Entries are counted, not distinct FIDs: 10 appears twice, so four entries cover three FIDs.
    EXPECT_EQ(map->count(), 4u);
    EXPECT_STREQ(map->get_name(10, "?"), "BID2");
    EXPECT_EQ(map->get_type(10), RT_FieldMap::RT_StringType);
    EXPECT_EQ(map->get_id("BID"), 10);
    EXPECT_EQ(map->get_id("BID2"), 10);
    // The name stays with its first FID, 6, even though FID 7 answers to LAST as well.
    EXPECT_EQ(map->get_id("LAST"), 6);
    EXPECT_STREQ(map->get_name(7, "?"), "LAST");

    // A later document renames a FID but cannot move an earlier name.
    const std::string more = "<Field name=\"LAST\" id=\"8\" type=\"4\"/><Field name=\"NEW6\" id=\"6\" type=\"3\"/>";
    ASSERT_EQ(map->append(more.data(), more.size()), RT_NO_ERROR);
    EXPECT_EQ(map->count(), 6u);
    // LAST still leads to 6 while 6 is now called NEW6, so a name turned into a FID and back need
    // not return the same name.
    EXPECT_EQ(map->get_id("LAST"), 6);
    EXPECT_STREQ(map->get_name(6, "?"), "NEW6");
    EXPECT_STREQ(map->get_name(8, "?"), "LAST");
    EXPECT_STREQ(map->get_name_by_idx(5), "NEW6");
}

TEST(RT_FieldMap, NumbersAreReadLeniently)
{
    // Leading blanks and one sign are taken and reading stops at the first non-digit: " -12x"
    // gives -12, "+3" gives 3, and "none" has no digits and gives 0.
    MapPtr map = map_of("<Field name=\"A\" id=\" -12x\" type=\"+3\"/>"
                        "<Field name=\"B\" id=\"none\" type=\"99\"/>");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->get_id("A"), -12);
    EXPECT_EQ(map->get_type(-12), RT_FieldMap::RT_IntegerType);
    EXPECT_EQ(map->get_id("B"), 0);
    EXPECT_EQ(map->get_type(0), static_cast<RT_FieldMap::FieldType>(99));  // kept without a range check
}

TEST(RT_FieldMap, DigitLedNamesAreNumbers)
{
    MapPtr map = map_of("<Field name=\"BID\" id=\"22\" type=\"4\"/><Field name=\"-5\" id=\"7\" type=\"2\"/>");
    ASSERT_TRUE(map);
    RT_FieldMap::FieldType type = RT_FieldMap::RT_CharType;
    EXPECT_EQ(map->get_id("22abc"), 22);
    EXPECT_EQ(map->get_id("22abc", &type), 22);
    EXPECT_EQ(type, RT_FieldMap::RT_PriceType);
    EXPECT_EQ(map->get_id("31", &type), 31);  // no entry needed
    EXPECT_EQ(type, RT_FieldMap::RT_NullType);
    EXPECT_EQ(map->get_id("-5"), 7);  // not digit-led: a name
    EXPECT_EQ(map->get_id("BID", &type), 22);
    EXPECT_EQ(type, RT_FieldMap::RT_PriceType);
    // Set to a type the miss does not return, so a look-up that left the output alone would show.
    type = RT_FieldMap::RT_CharType;
    EXPECT_EQ(map->get_id("ASK", &type), 0);
    EXPECT_EQ(type, RT_FieldMap::RT_NullType);
    EXPECT_EQ(map->get_id(nullptr), 0);
    EXPECT_EQ(map->get_id("bid"), 0);
}

TEST(RT_FieldMap, MissesGiveDefaults)
{
    RT_FieldMap map;
    const char* fallback = "????";
    // Compares pointers: the fallback comes back itself, not as a copy.
    EXPECT_EQ(map.get_name(1234, fallback), fallback);
    EXPECT_EQ(map.get_name(1234, nullptr), nullptr);
    EXPECT_EQ(map.get_type(1234), RT_FieldMap::RT_NullType);
    EXPECT_EQ(map.count(), 0u);
    // The count is the first index out of range, and in an empty map that is 0.
    EXPECT_EQ(map.get_name_by_idx(map.count()), nullptr);
    EXPECT_EQ(map.get_id_by_idx(0), 0);
    EXPECT_EQ(map.get_type_by_idx(7), RT_FieldMap::RT_NullType);
}

TEST(RT_FieldMap, AppendReportsSourcesThatCannotBeOpened)
{
    RT_FieldMap map;
    EXPECT_EQ(map.append(ZARN_TEST_DATA_DIR "/no-such-file.xml"), RT_E_NOT_FOUND);
    EXPECT_EQ(map.append(nullptr), RT_E_NOT_FOUND);
    EXPECT_EQ(map.append(nullptr, 5), RT_E_RESOURCE);
    EXPECT_EQ(map.append(nullptr, 0), RT_NO_ERROR);
    // Malformed XML keeps what came before the fault.
    const std::string broken = "<Field name=\"A\" id=\"1\" type=\"2\"/>\n<Field name=\"B\" id=";
    // Success here does not mean that the whole text parsed: A is kept, the cut-off B is not, and
    // no error is reported.
    EXPECT_EQ(map.append(broken.data(), broken.size()), RT_NO_ERROR);
    EXPECT_EQ(map.count(), 1u);
    // Only the given bytes are read.
    const std::string two = "<Field name=\"C\" id=\"3\" type=\"2\"/><Field name=\"D\" id=\"4\" type=\"2\"/>";
    // Searching from position 1 passes over the first element at 0, so the length ends just before
    // D.
    EXPECT_EQ(map.append(two.data(), two.find("<Field", 1)), RT_NO_ERROR);
    EXPECT_EQ(map.count(), 2u);
    EXPECT_EQ(map.get_id("D"), 0);
}

// Leaks and double frees of the life cycle below show under the address
// sanitizer.
TEST(RT_FieldMap, DefaultMapLifeCycle)
{
    EXPECT_EQ(RT_FieldMap::create(ZARN_TEST_DATA_DIR "/no-such-file.xml", true), nullptr);
    EXPECT_EQ(RT_FieldMap::get_default(), nullptr);

    RT_FieldMap* first = RT_FieldMap::create(kFieldsFile, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RT_FieldMap::get_default(), first);
    EXPECT_EQ(RT_FieldMap::create(ZARN_TEST_DATA_DIR "/no-such-file.xml", true), nullptr);
    EXPECT_EQ(RT_FieldMap::get_default(), first);

    // Replacing the default destroys the first map.
    RT_FieldMap* second = RT_FieldMap::create(kFieldsFile, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(RT_FieldMap::get_default(), second);

    MapPtr other = map_of("<Field name=\"X\" id=\"1\" type=\"2\"/>");
    EXPECT_EQ(RT_FieldMap::get_default(), second);
    // Unlike create, set_default returns the old map alive and the caller takes it over; previous
    // destroys it at the end of the test.
    MapPtr previous(RT_FieldMap::set_default(other.get()));
    EXPECT_EQ(previous.get(), second);
    EXPECT_STREQ(previous->get_name(22, "?"), "BID");  // handed back alive
    EXPECT_EQ(RT_FieldMap::get_default(), other.get());

    // Released first so that the unique_ptr does not destroy the map a second time.
    RT_FieldMap::destroy(other.release());
    EXPECT_EQ(RT_FieldMap::get_default(), nullptr);
    RT_FieldMap::destroy(nullptr);
}

// An allocation failure part way through an append leaves a map that still
// answers for what it held before (a stale name key would show under the
// address sanitizer).
TEST(RT_FieldMap, AllocationFailureDuringAppendKeepsEarlierEntries)
{
    std::string more;
    for (int i = 0; i < 40; ++i)
        more += "<Field name=\"F" + std::to_string(i) + "\" id=\"" + std::to_string(100 + i) + "\" type=\"3\"/>\n";
    bool completed = false;
    // Each round fails one allocation later than the last, until an append gets through without
    // reaching the failing one; the bound of 5000 guards against an endless loop.
    for (size_t nth = 1; !completed && nth < 5000; ++nth) {
        SCOPED_TRACE(nth);
        MapPtr map = map_of("<Field name=\"BID\" id=\"22\" type=\"4\"/><Field name=\"ASK\" id=\"25\" type=\"4\"/>");
        ASSERT_TRUE(map);
        // Counted from here, so that building the map above uses up none of the nth allocations.
        counting_new::g_fail_at = counting_new::g_count + nth;
        try {
            completed = map->append(more.data(), more.size()) == RT_NO_ERROR;
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before the checks, which may allocate themselves.
        counting_new::disarm();
        if (completed) {
            EXPECT_EQ(map->count(), 42u);
        }
        EXPECT_EQ(map->get_id("BID"), 22);
        EXPECT_EQ(map->get_id("ASK"), 25);
        EXPECT_STREQ(map->get_name(25, "?"), "ASK");
        EXPECT_EQ(map->get_type(22), RT_FieldMap::RT_PriceType);
    }
    EXPECT_TRUE(completed);
}

}  // namespace
