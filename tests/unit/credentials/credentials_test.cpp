/*
 * Checks the credentials layer through its free functions and one store. normalize_mac turns
 * accepted MAC spellings into one upper-case colon form or refuses them. credentials_for looks up
 * a camera's own entry and fills each empty field from a site default. FallbackStore reports a
 * failing backing store once and then stops asking it. parse_credentials_csv turns a file into
 * cameras plus numbered line errors. Each test builds its own MemoryCredentialStore or
 * FailingStore, so no test shares state with another.
 */
#include <gtest/gtest.h>

#include "credentials/credential_store.h"
#include "credentials/credentials_csv.h"

namespace brenvik::credentials {
namespace {

// Colon, dash and bare-hex spellings are all accepted in any letter case. A trailing space is
// refused, so no trimming happens, and a wrong group count or a non-hex digit refuses the whole
// text.
TEST(CredentialsMac, NormalFormOrNothing) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"00:1a:2B:3c:4D:5e", "00:1A:2B:3C:4D:5E"},
      {"00-1A-2B-3C-4D-5E", "00:1A:2B:3C:4D:5E"},
      {"001a2b3c4d5e", "00:1A:2B:3C:4D:5E"},
      {"00:1A:2B:3C:4D", nullptr},
      {"00:1A:2B:3C:4D:5E:6F", nullptr},
      {"00:1A:2B:3C:4D:5G", nullptr},
      {"", nullptr},
      {"00:1A:2B:3C:4D:5E ", nullptr},
  };
  for (const auto& c : cases) {
    const auto mac = normalize_mac(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(mac) << c.text;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences mac and must not run when it
      // is empty.
      ASSERT_TRUE(mac) << c.text;
      EXPECT_EQ(*mac, c.expected);
    }
  }
}

TEST(CredentialsStore, OwnFieldsWinEmptyFieldsTakeTheSiteDefault) {
  MemoryCredentialStore store;
  // The four values are read back below as user, password, login_id and login_password, in that
  // order.
  const SiteDefault site{"admin", "vireo", "admin", "vireo"};
  // no entry: the site default, byte for byte
  auto plain = credentials_for(&store, "00:1A:2B:3C:4D:5E", site);
  EXPECT_FALSE(plain.own);
  EXPECT_EQ(plain.user, "admin");
  EXPECT_EQ(plain.password, "vireo");
  EXPECT_EQ(plain.login_id, "admin");
  EXPECT_EQ(plain.login_password, "vireo");
  // A null store is accepted and acts like an empty one: the result is the site default with own
  // false.
  EXPECT_FALSE(credentials_for(nullptr, "00:1A:2B:3C:4D:5E", site).own);

  // The entry leaves user and login_id empty, so those two come from the site default ("admin"),
  // while password and login_password come from the entry. A partly filled entry still counts as
  // own.
  ASSERT_TRUE(store.store({"00:1A:2B:3C:4D:5E", "", "s3cret", "", "l0gin"}));
  auto own = credentials_for(&store, "00:1A:2B:3C:4D:5E", site);
  EXPECT_TRUE(own.own);
  EXPECT_EQ(own.user, "admin");
  EXPECT_EQ(own.password, "s3cret");
  EXPECT_EQ(own.login_id, "admin");
  EXPECT_EQ(own.login_password, "l0gin");
  // A MAC differing only in its last digit finds nothing, so the lookup matches the whole address.
  EXPECT_FALSE(credentials_for(&store, "00:1A:2B:3C:4D:5F", site).own);

  // a second store replaces, forget removes, the listing shows no password
  ASSERT_TRUE(store.store({"00:1A:2B:3C:4D:5E", "operator", "other", "", ""}));
  ASSERT_TRUE(store.store({"00:00:00:00:00:01", "root", "x", "", ""}));
  // list returns an optional that is empty on failure. Here the 00:..:01 entry comes first even
  // though it was stored after the 5E one.
  const auto listed = store.list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].mac, "00:00:00:00:00:01");
  EXPECT_EQ((*listed)[1].user, "operator");
  EXPECT_EQ(credentials_for(&store, "00:1A:2B:3C:4D:5E", site).password, "other");
  ASSERT_TRUE(store.forget("00:1A:2B:3C:4D:5E"));
  // Forgetting a MAC that is already gone still reports success.
  ASSERT_TRUE(store.forget("00:1A:2B:3C:4D:5E"));
  EXPECT_FALSE(credentials_for(&store, "00:1A:2B:3C:4D:5E", site).own);
}

// The lookup normalizes the MAC first, so every accepted spelling reaches the same entry. Empty,
// all-zero or unparsable MACs never consult the store's entries.
TEST(CredentialsStore, AMacInAnyFormFindsItsEntryAndNoMacNeverAsks) {
  MemoryCredentialStore store;
  const SiteDefault site{"admin", "vireo", "admin", "vireo"};
  ASSERT_TRUE(store.store({"02:A1:B2:C3:D4:10", "installer", "own", "op", "pw"}));
  // Includes the six-dash-six form the device list shows, besides colon and bare forms in mixed
  // case.
  for (const char* mac : {"02a1b2-c3d410", "02:a1:b2:c3:d4:10", "02A1B2C3D410"}) {
    const auto found = credentials_for(&store, mac, site);
    EXPECT_TRUE(found.own) << mac;
    EXPECT_EQ(found.password, "own") << mac;
  }
  // a camera known by address alone, or a reply without a real MAC: the site default
  ASSERT_TRUE(store.store({"00:00:00:00:00:00", "wrong", "wrong", "", ""}));
  for (const char* mac : {"", "000000-000000", "not a mac"}) {
    const auto plain = credentials_for(&store, mac, site);
    EXPECT_FALSE(plain.own) << mac;
    EXPECT_EQ(plain.password, "vireo") << mac;
  }
}

// A store that fails like a keyring without a bus, or locked and not opened.
class FailingStore final : public CredentialStore {
 public:
  // Counts every call so the test can prove how often the wrapper reaches the backing store. When
  // not failing it returns a fixed entry.
  std::optional<CameraCredentials> find(const std::string&) override {
    ++finds;
    if (fail) return std::nullopt;
    return CameraCredentials{"02:A1:B2:C3:D4:10", "u", "p", "", ""};
  }
  bool store(const CameraCredentials&) override { return !fail; }
  bool forget(const std::string&) override { return !fail; }
  std::optional<std::vector<StoredCamera>> list() override {
    if (fail) return std::nullopt;
    return std::vector<StoredCamera>{};
  }
  // This text is what FallbackStore passes to its callback, as 119 checks.
  std::string last_error() const override { return fail ? "the keyring is locked" : ""; }
  bool fail = false;
  int finds = 0;
};

TEST(CredentialsFallback, TellsOnceAndStopsAskingAfterTheFirstFailure) {
  FailingStore inner;
  std::vector<std::string> told;
  // The wrapper holds inner by reference, and its callback receives the reason text of a failure.
  FallbackStore store(inner, [&](const std::string& why) { told.push_back(why); });
  const SiteDefault site{"admin", "vireo", "admin", "vireo"};
  // While inner works, the lookup passes through and the entry's own credentials come back.
  EXPECT_TRUE(credentials_for(&store, "02:A1:B2:C3:D4:10", site).own);
  // From here every inner call fails. Five lookups follow, standing for five cameras.
  inner.fail = true;
  for (int camera = 0; camera < 5; ++camera) {
    const auto plain = credentials_for(&store, "02:A1:B2:C3:D4:10", site);
    EXPECT_FALSE(plain.own);
    EXPECT_EQ(plain.password, "vireo");
  }
  EXPECT_EQ(told, std::vector<std::string>{"the keyring is locked"});
  // Two finds: the one that succeeded at 112 and the first failing one. After that the wrapper
  // answers with the site default without calling inner.
  EXPECT_EQ(inner.finds, 2) << "a locked keyring is asked once, not once per camera";
  // list also fails once the wrapper has failed, and it adds no second report.
  EXPECT_FALSE(store.list());
  EXPECT_EQ(told.size(), 1u);
  EXPECT_TRUE(store.failed());
}

// The header mixes case and spaces around names. Rows end in CRLF or LF, a blank line yields no
// camera, and a quoted field keeps commas and doubled quotes. MACs in any accepted spelling come
// out in colon form. The last row sets only login_id and is still taken.
TEST(CredentialsCsv, GoodFiles) {
  const auto parsed = parse_credentials_csv(
      "\xEF\xBB\xBFMAC, User ,password,login_id,login_password\r\n"
      "00-1a-2b-3c-4d-5e,admin,\"pa,ss\"\"word\",boss,lp\r\n"
      "\r\n"
      "00:1A:2B:3C:4D:5F,,only-password,,\n"
      "001A2B3C4D60,\"\",\"\",\"id\",\"\"");
  // The streamed message is built only when the assertion fails, so front() is never called on an
  // empty vector.
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
  ASSERT_EQ(parsed.cameras.size(), 3u);
  EXPECT_EQ(parsed.cameras[0].mac, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(parsed.cameras[0].user, "admin");
  EXPECT_EQ(parsed.cameras[0].password, "pa,ss\"word");
  EXPECT_EQ(parsed.cameras[0].login_id, "boss");
  EXPECT_EQ(parsed.cameras[0].login_password, "lp");
  EXPECT_EQ(parsed.cameras[1].user, "");
  EXPECT_EQ(parsed.cameras[1].password, "only-password");
  EXPECT_EQ(parsed.cameras[2].login_id, "id");

  // columns in another order, some left out
  const auto reordered = parse_credentials_csv("password,mac\nx,00:00:00:00:00:01\n");
  ASSERT_TRUE(reordered.errors.empty());
  ASSERT_EQ(reordered.cameras.size(), 1u);
  EXPECT_EQ(reordered.cameras[0].password, "x");

  // A header with no rows yields neither an error nor a camera.
  const auto header_only = parse_credentials_csv("mac,user,password,login_id,login_password\n");
  EXPECT_TRUE(header_only.errors.empty());
  EXPECT_TRUE(header_only.cameras.empty());
}

TEST(CredentialsCsv, BadLinesAreNamedByNumber) {
  const char* header = "mac,user,password,login_id,login_password\n";
  struct Case {
    std::string text;
    std::vector<std::string> errors;
  } cases[] = {
      {"", {"line 1: no header"}},
      {"mac,user,pass\n", {"line 1: unknown column \"pass\""}},
      {"user,password\n", {"line 1: the header has no \"mac\" column"}},
      {"mac,mac\n", {"line 1: column \"mac\" given twice"}},
      {std::string(header) + "00:00:00:00:00:01,a,b,c\n", {"line 2: 4 fields, the header has 5"}},
      {std::string(header) + "not-a-mac,a,b,c,d\n", {"line 2: not a MAC address"}},
      {std::string(header) + "00:00:00:00:00:01,a,\"b,c,d\n", {"line 2: a quoted field is not closed"}},
      {std::string(header) + "00:00:00:00:00:01,a,\"b\"x,c,d\n", {"line 2: text after a quoted field"}},
      {std::string(header) + "00:00:00:00:00:01,a,b\"x,c,d\n", {"line 2: a quote inside an unquoted field"}},
      {std::string(header) + "00:00:00:00:00:01,a\tb,b,c,d\n", {"line 2: a control character in a field"}},
      {std::string(header) + "00:00:00:00:00:01,,,,\n", {"line 2: no credentials for 00:00:00:00:00:01"}},
      // every bad line is named, the good ones around them too are not taken on their own
      {std::string(header) + "00:00:00:00:00:01,a,b,c,d\n\nbad,a,b,c,d\n00-00-00-00-00-01,a,b,c,d\n",
       {"line 4: not a MAC address", "line 5: 00:00:00:00:00:01 given twice"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_credentials_csv(c.text);
    EXPECT_EQ(parsed.errors, c.errors) << c.text;
  }
}

}  // namespace
}  // namespace brenvik::credentials
