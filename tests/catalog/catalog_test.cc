/*
 * Checks the embedded device catalogue from its compressed bytes to the lookups made on it. The
 * asset tests pin the decompressed text and the error texts, the latter with a small store of
 * broken assets. The device type tests then load the real catalogue, and a few handmade rows, and
 * look up type and icon by object identifier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "catalog/asset.h"
#include "catalog/device_types.h"

namespace xelb::catalog {
namespace {

TEST(AssetTest, CatalogueDecompressesToTheExactText) {
  auto csv = Asset("hack/inner/devicetype.csv");
  ASSERT_TRUE(csv) << csv.error().text;
  EXPECT_EQ(csv->size(), 3753u);
  // The last row has no line end, so 79 line ends separate 80 rows.
  EXPECT_EQ(std::count(csv->begin(), csv->end(), '\n'), 79);
  EXPECT_EQ(std::count(csv->begin(), csv->end(), '\r'), 79);
  EXPECT_TRUE(csv->ends_with(".1.3.6.1.4.1.311.1.1.3.1.1,Window 10,windows.png,"));
  // Backslashes in the asked name work as slashes.
  EXPECT_EQ(Asset("hack\\inner\\devicetype.csv").value_or(""), *csv);
}

// The outer part of a message repeats the name as it was asked for, while the part after "Read"
// has it with forward slashes; the second lookup shows both forms.
TEST(AssetTest, ErrorTexts) {
  EXPECT_EQ(Asset("hack/inner/missing.csv").error().text, "Asset hack/inner/missing.csv not found");
  const unsigned char truncated[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b};
  const unsigned char notGzip[] = {'p', 'l', 'a', 'i', 'n'};
  const EmbeddedAsset store[] = {{"a/truncated", truncated}, {"a/plain", notGzip}};
  EXPECT_EQ(ReadAsset(store, "a/truncated").error().text,
            "Asset a/truncated can't read by error: Read \"a/truncated\": unexpected end of data");
  EXPECT_EQ(ReadAsset(store, "a\\plain").error().text,
            "Asset a\\plain can't read by error: Read \"a/plain\": incorrect header check");
}

TEST(DeviceTypesTest, LoadedCatalogue) {
  DeviceTypes types;
  types.initDeviceTypes();
  const std::vector<std::string> names = types.GetSupportDeviceTypes();
  // One name for each of the 80 rows, so the last row counts although no line end closes it.
  EXPECT_EQ(names.size(), 80u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Window 10"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Windows"), names.end());
  EXPECT_EQ(types.TypeOf(".1.3.6.1.4.1.311.1.1.3.1.1"), "Window 10");
  EXPECT_EQ(types.IconOf(".1.3.6.1.4.1.311.1.1.3.1.1"), "windows.png");
  // The trailing space belongs to the name in the catalogue and is kept.
  EXPECT_EQ(types.TypeOf(".1.3.6.1.4.1.9.1.1750"), "Cisco-Catalyst-2960-Plus-24LC-L ");
  EXPECT_EQ(types.TypeOf(".1.3.6.1.4.1.9.12.3.1.3.1147"), "Cisco-Nexus-C7004");
  EXPECT_EQ(types.TypeOf(".1.3.6.1.4.1.8072.3.2.10"), "Linux");
  EXPECT_EQ(types.IconOf(".1.3.6.1.4.1.8072.3.2.10"), "linux.png");
  EXPECT_EQ(types.IconOf(".1.3.6.1.4.1.9.1.14"), "");
  // Lookups compare the identifier exactly, so one without the leading dot is unknown. TypeOf then
  // gives nullopt but IconOf an empty text, which a known type without an icon gives too.
  EXPECT_EQ(types.TypeOf("1.3.6.1.4.1.8072.3.2.10"), std::nullopt);
  EXPECT_EQ(types.IconOf("1.3.6.1.4.1.8072.3.2.10"), "");
  const int plusNames = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with("Cisco-Catalyst-2960-Plus-") && n.ends_with(' ');
  });
  EXPECT_EQ(plusNames, 10);
}

// Six lines go in, one of them empty and the last without a line end. Rows with four fields are
// taken, even when the icon is empty.
TEST(DeviceTypesTest, RowRules) {
  DeviceTypes types;
  types.AddRows(".1.1,A,a.png,\r\n.1.2,B\r\n\n.1.3,C,,\n.1.1,A2,,\n .1.4,D,d,extra");
  EXPECT_EQ(types.TypeOf(".1.1"), "A2");  // a later row replaces an earlier one
  EXPECT_EQ(types.IconOf(".1.1"), "");
  EXPECT_EQ(types.TypeOf(".1.2"), std::nullopt);  // two fields: skipped
  EXPECT_EQ(types.TypeOf(".1.3"), "C");
  EXPECT_EQ(types.TypeOf(" .1.4"), "D");  // nothing is trimmed
  // .1.1, .1.3 and " .1.4" remain; the repeated .1.1 counts once.
  EXPECT_EQ(types.GetSupportDeviceTypes().size(), 3u);
}

}  // namespace
}  // namespace xelb::catalog
