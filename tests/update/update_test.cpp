// The self-update's pure checks: versions, the signed manifest, the package and its unpack.
#include <gtest/gtest.h>
#include <sodium.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/update.h"
#include "log_capture.h"
#include "sha256_hex.h"
#include "testkit.h"
#include "update_sign.h"

namespace {

// Feeds tables of good and bad input to the update's checks, with no server and no UpdateState.
// The tests follow the order in which an update uses the checks: version, signed manifest, package
// size and hash, free space, member names and the unpack. Manifests are built as text and signed
// with the test key, so a row can be wrong in its content and still carry a valid signature.
// Failures are compared by their exact error text, so a changed message breaks these tests.
std::string hexBytes(const char *hex) { return updateTestHexBytes(hex); }
std::string sign(const std::string &bytes) { return updateTestSign(bytes); }

// Has the form of a SHA-256 in lower-case hex, 64 digits. It matches no real package, which is
// fine because the manifest check sees only the text.
const std::string kHash(64, 'a');
std::string manifestFor(const std::string &version, const std::string &files) {
  // The doubled backslash puts a JSON escape into the text, not a raw tab. The empty note and the
  // number 3 make each manifest built here carry odd notes, which must not spoil the result.
  return "{\"version\":\"" + version + "\",\"build\":\"b7\",\"notes\":[\"one\\tline\",\"\",3,\"two\"],\"files\":[" +
         files + "]}";
}
// The size is passed as text so that a test can write values such as "-4" or "1e12" into the JSON.
std::string fileEntry(const std::string &name, const std::string &size, const std::string &sha) {
  return "{\"name\":\"" + name + "\",\"size\":" + size + ",\"sha256\":\"" + sha + "\"}";
}
// Uses kHash and therefore has to stay below it: globals in one source file are initialised from
// top to bottom.
const std::string kGoodFile = fileEntry(UPDATE_PACKAGE_NAME, "1234", kHash);

}  // namespace

TEST(Update, TestKeyPairIsConsistent) {
  // sodium_init gives 0 the first time, 1 if it was already done and -1 on failure, so 1 must pass
  // as well.
  ASSERT_EQ(sodium_init() >= 0, true);
  std::string seed = hexBytes(UPDATE_TEST_SEED_HEX);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // The same seed gives the same pair each time, so the public key in the test header can be
  // checked against its seed. If they drifted apart, the manifest tests would fail with signature
  // errors.
  crypto_sign_seed_keypair(pk, sk, (const unsigned char *)seed.data());
  EXPECT_EQ(std::string((const char *)pk, sizeof pk), hexBytes(UPDATE_TEST_PUBLIC_HEX));
  // 64 hex digits are the 32 bytes of an Ed25519 public key.
  EXPECT_EQ(strlen(updateReleaseKey()), 64u);
  EXPECT_STREQ(updateThisVersion(), "0.50.7");
}

TEST(Update, VersionTable) {
  struct Case { const char *text; int ok; uint32_t a, b, c; };
  const Case cases[] = {
      {"0.50.8", 1, 0, 50, 8},
      {"v1.2.3", 1, 1, 2, 3},
      {"V1.2.3", 1, 1, 2, 3},
      {" \t1.2.3", 1, 1, 2, 3},
      {"1.2.3+g0b78f21", 1, 1, 2, 3},
      {"1.2.3-rc1", 1, 1, 2, 3},
      {"1.2.3 final", 1, 1, 2, 3},
      {"1.2.3\r\n", 1, 1, 2, 3},
      {"1000000.0.1000000", 1, 1000000, 0, 1000000},
      {"1000001.0.0", 0, 0, 0, 0},
      {"0.0.99999999999", 0, 0, 0, 0},  // past 32 bits: refused, not wrapped
      {"1.2", 0, 0, 0, 0},
      {"1.2.", 0, 0, 0, 0},
      {"1.2.3a", 0, 0, 0, 0},
      {"1.2.3.4", 0, 0, 0, 0},
      {"vv1.2.3", 0, 0, 0, 0},
      {"v 1.2.3", 0, 0, 0, 0},
      {"1..3", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"x1.2.3", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Starts at 9, a value that no accepted row expects, so a part that the parser forgot to write
    // shows up.
    uint32_t parts[3] = {9, 9, 9};
    EXPECT_EQ(updateVersionParse(c.text, parts), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(parts[0], c.a) << c.text;
      EXPECT_EQ(parts[1], c.b) << c.text;
      EXPECT_EQ(parts[2], c.c) << c.text;
    }
  }
  EXPECT_EQ(updateVersionParse(nullptr, nullptr), 0);
}

TEST(Update, VersionCompareByNumbersInOrder) {
  struct Case { const char *a, *b; int order; };
  // The first part that differs decides: 0.51.0 beats 0.50.99 although 99 is larger than 0. What
  // follows '+' does not count, so "0.50.7+x" equals "0.50.7".
  const Case cases[] = {
      {"0.50.8", "0.50.7", 1},  {"0.50.7", "0.50.7+x", 0}, {"0.50.6", "0.50.7", -1},
      {"0.51.0", "0.50.99", 1}, {"1.0.0", "0.999.999", 1}, {"0.50.10", "0.50.9", 1},  // numbers, not text
  };
  for (const Case &c : cases) {
    uint32_t a[3], b[3];
    // An ASSERT, because a and b hold no defined values if parsing fails.
    ASSERT_TRUE(updateVersionParse(c.a, a) && updateVersionParse(c.b, b));
    EXPECT_EQ(updateVersionCompare(a, b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(Update, ManifestCheckTable) {
  const std::string good = manifestFor("0.50.8", kGoodFile);
  const std::string sig = sign(good);
  std::string flipped = good;
  // Turns the 's' of "version" into 'r'. The text is still valid JSON, so only the signature can
  // reveal the change.
  flipped[5] ^= 0x01;
  std::string badSig = sig;
  badSig[40] ^= 0x80;
  // Signed with its tail, so the signature holds and the refusal comes from reading the manifest.
  const std::string withTail = good + " x";
  const std::string twoNumbers = manifestFor("0.51", kGoodFile);
  const std::string equal = manifestFor("v0.50.7", kGoodFile);
  const std::string zeroSize = manifestFor("0.50.8", fileEntry(UPDATE_PACKAGE_NAME, "0", kHash));
  const std::string upperHash = manifestFor("0.50.8", fileEntry(UPDATE_PACKAGE_NAME, "5", std::string(64, 'A')));
  // The unusable entry stands before a good one with the same name. The expected result has no
  // package, so the search must not go on to the second entry.
  const std::string firstOnly = manifestFor("0.50.8", fileEntry(UPDATE_PACKAGE_NAME, "-4", kHash) + "," + kGoodFile);
  const std::string otherName = manifestFor("0.50.8", fileEntry("kvt-morvi.AppImage", "1234", kHash));
  const std::string huge = manifestFor("0.50.8", fileEntry(UPDATE_PACKAGE_NAME, "1e12", kHash));
  std::string wrongKey(UPDATE_TEST_PUBLIC_HEX);
  // Swaps one digit for another hex digit, so the key stays well formed and fails only because it
  // is a different key.
  wrongKey[0] = wrongKey[0] == '0' ? '1' : '0';
  std::string upperKey(UPDATE_TEST_PUBLIC_HEX);
  // The same key in upper case. It is refused because the key text must be lower-case hex.
  for (char &ch : upperKey) ch = (char)toupper((unsigned char)ch);

  struct Case {
    const char *what;
    int manifestStatus;
    std::string manifest;
    int signatureStatus;
    std::string signature;
    std::string key;
    int result;
    const char *error;
    int hasPackage;
    uint64_t size;
  };
  const std::string key = UPDATE_TEST_PUBLIC_HEX;
  // The checks run in stages: both statuses and the lengths, then the signature, then the version.
  // A wrong length is reported with the two HTTP statuses, even when both are 200. A newer version
  // whose file entry is unusable still counts as NEWER, with hasPackage 0, and a size of 1e12 is
  // cut to 2147483647.
  const Case cases[] = {
      {"newer", 200, good, 200, sig, key, UPDATE_MANIFEST_NEWER, "", 1, 1234},
      {"signature 63 bytes", 200, good, 200, sig.substr(0, 63), key, 0, "manifest HTTP 200, signature HTTP 200", 0, 0},
      {"signature 65 bytes", 200, good, 200, sig + "x", key, 0, "manifest HTTP 200, signature HTTP 200", 0, 0},
      {"manifest 404", 404, good, 200, sig, key, 0, "manifest HTTP 404, signature HTTP 200", 0, 0},
      {"signature 500", 200, good, 500, sig, key, 0, "manifest HTTP 200, signature HTTP 500", 0, 0},
      {"empty manifest", 200, "", 200, sign(""), key, 0, "manifest HTTP 200, signature HTTP 200", 0, 0},
      {"flipped manifest byte", 200, flipped, 200, sig, key, 0, "the manifest signature is invalid", 0, 0},
      {"flipped signature byte", 200, good, 200, badSig, key, 0, "the manifest signature is invalid", 0, 0},
      {"another key", 200, good, 200, sig, wrongKey, 0, "the manifest signature is invalid", 0, 0},
      {"key not lower-case hex", 200, good, 200, sig, upperKey, 0, "the manifest signature is invalid", 0, 0},
      {"text after the value", 200, withTail, 200, sign(withTail), key, 0, "the manifest version is not a version", 0, 0},
      {"two numbers", 200, twoNumbers, 200, sign(twoNumbers), key, 0, "the manifest version is not a version", 0, 0},
      {"equal", 200, equal, 200, sign(equal), key, UPDATE_MANIFEST_CURRENT, "", 0, 0},
      {"size 0", 200, zeroSize, 200, sign(zeroSize), key, UPDATE_MANIFEST_NEWER, "", 0, 0},
      {"upper-case hash", 200, upperHash, 200, sign(upperHash), key, UPDATE_MANIFEST_NEWER, "", 0, 0},
      {"first entry decides", 200, firstOnly, 200, sign(firstOnly), key, UPDATE_MANIFEST_NEWER, "", 0, 0},
      {"no file for this system", 200, otherName, 200, sign(otherName), key, UPDATE_MANIFEST_NEWER, "", 0, 0},
      {"size capped at 32 bits", 200, huge, 200, sign(huge), key, UPDATE_MANIFEST_NEWER, "", 1, 2147483647u},
  };
  for (const Case &c : cases) {
    // Neither release nor error is set here, although both are compared for refused rows too. The
    // check therefore has to fill them on failure as well.
    UpdateRelease release;
    char error[UPDATE_ERROR_MAX];
    int result = updateManifestCheck(c.manifestStatus, c.manifest.data(), c.manifest.size(), c.signatureStatus,
                                     c.signature.data(), c.signature.size(), c.key.c_str(), "0.50.7", &release, error);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_STREQ(error, c.error) << c.what;
    EXPECT_EQ(release.hasPackage, c.hasPackage) << c.what;
    EXPECT_EQ(release.packageSize, c.size) << c.what;
  }
}

TEST(Update, ManifestFieldsAndCurrentLine) {
  std::string longNote(300, 'n');
  // Goes past several limits at once. The build of 120 characters is cut to 95 and the note of 300
  // to 219, and of the 11 notes the last one is dropped. The control character in the first note
  // becomes a space.
  const std::string text = "{\"version\":\"0.50.8+r2\",\"build\":\"" + std::string(120, 'b') +
                           "\",\"notes\":[\"a\\u0001b\",\"" + longNote +
                           "\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",\"11\"],\"files\":[" + kGoodFile + "]}";
  UpdateRelease release;
  char error[UPDATE_ERROR_MAX];
  ASSERT_EQ(updateManifestCheck(200, text.data(), text.size(), 200, sign(text).data(), 64, UPDATE_TEST_PUBLIC_HEX,
                                "0.50.7", &release, error),
            UPDATE_MANIFEST_NEWER);
  // The version is kept as written, suffix included, although the suffix plays no part in the
  // comparison.
  EXPECT_STREQ(release.version, "0.50.8+r2");
  EXPECT_EQ(strlen(release.build), 95u);
  EXPECT_EQ(release.noteCount, 10);
  EXPECT_STREQ(release.notes[0], "a b");
  EXPECT_EQ(strlen(release.notes[1]), 219u);
  EXPECT_STREQ(release.notes[9], "10");
  EXPECT_STREQ(release.packageName, UPDATE_PACKAGE_NAME);
  EXPECT_EQ(std::string(release.packageSha256), kHash);

  const std::string equal = manifestFor("0.50.7", kGoodFile);
  // An equal version is not an error, so the log line is the only message that tells why nothing
  // is offered.
  std::string logged = testLogged([&] {
    updateManifestCheck(200, equal.data(), equal.size(), 200, sign(equal).data(), 64, UPDATE_TEST_PUBLIC_HEX,
                        "0.50.7", &release, error);
  });
  EXPECT_NE(logged.find("update: this build 0.50.7 is current against 0.50.7"), std::string::npos) << logged;
}

TEST(Update, PackageCheckTable) {
  const std::string body = "package bytes";
  // Only size and hash are filled in. hasPackage stays 0 and the right package still passes, so
  // the check does not depend on that flag.
  UpdateRelease release = {};
  release.packageSize = body.size();
  snprintf(release.packageSha256, sizeof release.packageSha256, "%s", testSha256Hex(body).c_str());
  UpdateRelease wrongHash = release;
  // Picks a digit that surely differs from the one there and is still lower-case hex, so the hash
  // is well formed but wrong.
  wrongHash.packageSha256[10] = wrongHash.packageSha256[10] == 'f' ? '0' : 'f';
  const std::string longer = body + "!";
  const std::string shorter = body.substr(0, body.size() - 1);
  struct Case { const char *what; int status; std::string bytes; const UpdateRelease *release; int ok; const char *error; };
  // A status other than 200 is refused with the size message even if the bytes are right, as the
  // 206 row shows.
  const Case cases[] = {
      {"right", 200, body, &release, 1, ""},
      {"one byte more", 200, longer, &release, 0, "the package size is wrong"},
      {"one byte less", 200, shorter, &release, 0, "the package size is wrong"},
      // the size is looked at before any hash: a wrong size with a wrong hash names the size
      {"size before hash", 200, shorter, &wrongHash, 0, "the package size is wrong"},
      {"status 206", 206, body, &release, 0, "the package size is wrong"},
      {"wrong hash", 200, body, &wrongHash, 0, "the package hash is wrong"},
  };
  for (const Case &c : cases) {
    char error[UPDATE_ERROR_MAX];
    EXPECT_EQ(updatePackageCheck(c.status, c.bytes.data(), c.bytes.size(), c.release, error), c.ok) << c.what;
    EXPECT_STREQ(error, c.error) << c.what;
  }
  char error[UPDATE_ERROR_MAX];
  // A null pointer with the right size must be refused before the hash would read from it.
  EXPECT_EQ(updatePackageCheck(200, nullptr, body.size(), &release, error), 0);
}

TEST(Update, FreeSpaceRule) {
  const uint64_t margin = 128ull << 20;
  struct Case { uint64_t freeBytes, size; int ok; };
  // The need is 3 x size + 128 MiB. In 32 bits 3 x 0x55555556 would wrap to 2, and the 0x60000000
  // free bytes would seem enough. In 64 bits 3 x (UINT64_MAX / 3) is exactly UINT64_MAX, and
  // adding the margin would wrap to 134217727.
  const Case cases[] = {
      {3 * 1000 + margin, 1000, 1},              // exactly at the limit passes
      {3 * 1000 + margin - 1, 1000, 0},
      {3ull * 2147483647u + margin, 2147483647u, 1},  // 3 x size past 32 bits
      {3ull * 2147483647u + margin - 1, 2147483647u, 0},
      {(uint64_t)(0x60000000u), 0x55555556u, 0},  // wraps to a small need in 32 bits
      {UINT64_MAX, UINT64_MAX / 3, 0},            // would wrap in 64 bits
      {0, 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(updateSpaceEnough(c.freeBytes, c.size), c.ok) << c.freeBytes << " for " << c.size;
}

TEST(Update, MemberNameTable) {
  // The result is 1 for a usable name, 2 for the package's top folder itself and 0 for a refused
  // name.
  struct Case { std::string stored; int result; const char *name; int folder; };
  // One leading "kvt-morvi-win/" is dropped, '\\' becomes '/', and a final slash marks a folder.
  // ".." is refused only as a whole part, so "a/..b/c" passes. Device names are refused in either
  // case and with an extension, as in "res/CON.txt". The longest accepted name here has 399
  // characters.
  const Case cases[] = {
      {"kvt-morvi-win/bin/kvt-morvi.exe", 1, "bin/kvt-morvi.exe", 0},
      {"bin/kvt-morvi.exe", 1, "bin/kvt-morvi.exe", 0},
      {"kvt-morvi-win\\res\\a.txt", 1, "res/a.txt", 0},
      {"kvt-morvi-win/res/", 1, "res", 1},
      {"kvt-morvi-win/", 2, "", 1},
      {"kvt-morvi-win/../x", 0, "", 0},
      {"../x", 0, "", 0},
      {"a/../../x", 0, "", 0},
      {"a/..", 0, "", 0},
      {"a/..b/c", 1, "a/..b/c", 0},
      {"/etc/x", 0, "", 0},
      {"kvt-morvi-win//x", 0, "", 0},
      {"", 0, "", 0},
      {"/", 0, "", 0},
      {"C:/x", 0, "", 0},
      {"a:b", 0, "", 0},
      {std::string("a\x1f" "b"), 0, "", 0},
      {"res/CON.txt", 0, "", 0},
      {"res/nul", 0, "", 0},
      {"res/name.", 0, "", 0},
      {std::string(399, 'a'), 1, nullptr, 0},
      {std::string(400, 'a'), 0, "", 0},
  };
  for (const Case &c : cases) {
    char out[UPDATE_MEMBER_NAME_MAX + 1] = "";
    // Starts at -1, which is neither answer, so a result of 1 must have set it.
    int folder = -1;
    EXPECT_EQ(updateMemberName(c.stored.c_str(), out, sizeof out, &folder), c.result) << c.stored;
    if (c.result == 1) {
      // A null name in the row means that the stored name has to come back unchanged.
      EXPECT_EQ(std::string(out), c.name ? std::string(c.name) : c.stored) << c.stored;
      EXPECT_EQ(folder, c.folder) << c.stored;
    }
  }
  char out[8];
  int folder;
  EXPECT_EQ(updateMemberName(nullptr, out, sizeof out, &folder), 0);
}

TEST(Update, UnpackTable) {
  const TestZipMember launcher{"kvt-morvi-win/bin/kvt-morvi.exe", "MZ new"};
  const TestZipMember dosbox{"kvt-morvi-win/res/dosbox-staging/dosbox.exe", "MZ box"};
  struct Case {
    const char *what;
    std::vector<TestZipMember> members;
    int ok;
    const char *error;
  };
  // A launcher entry that is a folder does not count as the launcher, even with the right name.
  // Missing programs get their own messages, while an unsafe name gives the general one.
  const Case cases[] = {
      {"whole", {{"kvt-morvi-win/", ""}, {"kvt-morvi-win/docs/", ""}, launcher, dosbox, {"kvt-morvi-win/marker.txt", "m"}}, 1, ""},
      // the unsafe name comes last: nothing at all may have been made before it is seen
      {"unsafe last", {launcher, dosbox, {"kvt-morvi-win/../escape.txt", "x"}}, 0, "the zip could not be unpacked"},
      {"device name", {launcher, dosbox, {"res/aux.dat", "x"}}, 0, "the zip could not be unpacked"},
      {"no launcher", {dosbox}, 0, "the new zip has no launcher"},
      {"no DOSBox", {launcher}, 0, "the new zip has no DOSBox"},
      {"launcher as a folder", {{"kvt-morvi-win/bin/kvt-morvi.exe/", ""}, dosbox}, 0, "the new zip has no launcher"},
  };
  for (const Case &c : cases) {
    std::string base = testMakeDir("unpack");
    // The root lies one level below base, so a member "../escape.txt" would land in base, where
    // the test looks for it. The root is not created here; the unpack has to make it.
    std::string root = base + "/games.new";
    std::string zip = testZipStored(c.members);
    char error[UPDATE_ERROR_MAX];
    EXPECT_EQ(updateUnpack(zip.data(), zip.size(), root.c_str(), error), c.ok) << c.what;
    EXPECT_STREQ(error, c.error) << c.what;
    EXPECT_FALSE(testFileExists(base + "/escape.txt")) << c.what;
    if (c.ok) {
      EXPECT_EQ(testReadFile(root + "/bin/kvt-morvi.exe"), "MZ new");
      EXPECT_EQ(testReadFile(root + "/marker.txt"), "m");
    } else {
      EXPECT_FALSE(testFileExists(root + "/bin/kvt-morvi.exe")) << c.what;
      // After a refusal the root itself must be gone, not just the launcher, so that no half-made
      // tree is left.
      EXPECT_FALSE(testFileExists(root)) << c.what;
    }
    // The checks above are EXPECTs, which do not leave the test, so the cleanup is reached after a
    // failed row too.
    testRemoveTree(base);
  }
  char error[UPDATE_ERROR_MAX];
  const char junk[] = "not a zip";
  // sizeof counts the terminator as well, so 10 bytes are passed; they are no zip either way.
  EXPECT_EQ(updateUnpack(junk, sizeof junk, (std::string(testMakeDir("junk")) + "/n").c_str(), error), 0);
  EXPECT_STREQ(error, "the zip could not be unpacked");
  // An archive without members is a valid zip, but it holds no launcher, so it must be refused
  // too.
  std::string empty = testZipStored({});
  EXPECT_EQ(updateUnpack(empty.data(), empty.size(), (std::string(testMakeDir("empty")) + "/n").c_str(), error), 0);
}
