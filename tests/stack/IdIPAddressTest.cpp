// Address texts and values: the IPv6 canonical form and its words, raw address
// bytes and TIdIPAddress. The IPv4 reading is tested with every stack routine
// that uses it, in IdStackTest.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "core/IdException.h"
#include "platform/SysUtils.h"
#include "stack/IdIPAddress.h"

using namespace bw;

namespace {

// One text and its expected canonical form; an empty expected value means the text is rejected.
struct TextCase {
  String Text;
  String Expected;
};

// Exactly the three forms of RFC 4291 section 2.2, and the system's own
// reading of IPv6 text as the judge of which texts those are.
TEST(IdIPv6Text, AcceptsExactlyTheAddressForms) {
  const String empty;
  for (const TextCase& c : {
           TextCase{u"::1", u"0:0:0:0:0:0:0:1"},
           TextCase{u"2001:db8::1", u"2001:DB8:0:0:0:0:0:1"},
           TextCase{u"::", u"0:0:0:0:0:0:0:0"},
           TextCase{u"1::", u"1:0:0:0:0:0:0:0"},
           TextCase{u"1:2::3:4:5:6:7", u"1:2:0:3:4:5:6:7"},
           TextCase{u"1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7:8"},
           TextCase{u"0001:00ab:FFFF::", u"1:AB:FFFF:0:0:0:0:0"},
           TextCase{u"1:2:3:4:5:6:7::", u"1:2:3:4:5:6:7:0"}, // "::" for the last group alone
           TextCase{u"::2:3:4:5:6:7:8", u"0:2:3:4:5:6:7:8"},
           TextCase{u"1:2:3:4::5:6:7", u"1:2:3:4:0:5:6:7"},
           TextCase{u"::ffff:1.2.3.4", u"0:0:0:0:0:FFFF:0102:0304"},
           TextCase{u"::1.2.3.4", u"0:0:0:0:0:0:0102:0304"},
           TextCase{u"1:2:3:4:5:6:10.0.0.255", u"1:2:3:4:5:6:0A00:00FF"},
           TextCase{u"1::0.0.0.0", u"1:0:0:0:0:0:0000:0000"},
           TextCase{u"", empty},
           TextCase{u":", empty},
           TextCase{u":::", empty},
           TextCase{u"1:2", empty},
           TextCase{u"1:2:3", empty},          // fewer than eight groups and no "::"
           TextCase{u":1:2:3:4:5:6:7", empty}, // a lone ":" in front
           TextCase{u":1::", empty},
           TextCase{u"1:2:3:4:5:6:7:", empty}, // a lone ":" at the end
           TextCase{u"1::2::3", empty},        // two "::"
           TextCase{u"::1::", empty},
           TextCase{u"1:::2", empty},
           TextCase{u"1:2:3:4:5:6:7:8:9", empty}, // nine groups
           TextCase{u"1:2:3:4:5:6:7:8::", empty}, // "::" for no group at all
           TextCase{u"::1:2:3:4:5:6:7:8", empty},
           TextCase{u"1:2:3:4::5:6:7:8", empty},
           TextCase{u"12345::1", empty},  // five digits
           TextCase{u"00001::1", empty},  // five digits, even as leading zeros
           TextCase{u"fe80::1%1", empty}, // zone id
           TextCase{u"fe80::1%eth0", empty},
           TextCase{u"1.2.3.4", empty},
           TextCase{u"1.2.3.4::1", empty},
           TextCase{u"1:2:3.4.5.6:7", empty},
           TextCase{u"::1.2.3", empty},
           TextCase{u"::1.2.3.4.5", empty},
           TextCase{u"1:2:3:4:5:6:7:1.2.3.4", empty}, // nine groups' worth
           TextCase{u"1:2:3:4:5:6::1.2.3.4", empty},  // "::" for no group
           TextCase{u"::1.2.3.256", empty},
           TextCase{u"::1.2.3.0045", empty}, // a tail part has at most three digits
           TextCase{u"::1.2.3.2551", empty},
           TextCase{u"::001.002.003.004", empty}, // no leading zeros in a tail
           TextCase{u"::1.2.3.04", empty},
           TextCase{u"::0x1.2.3.4", empty},
           TextCase{u"::1..3.4", empty},
           TextCase{u"::1.2.3.", empty},
           TextCase{u"::.1.2.3", empty},
           TextCase{u"::a.2.3.4", empty},
           TextCase{u"::1.2.3.a", empty},
           TextCase{u"::1.2.3.4:1", empty}, // the tail comes last
           TextCase{u"::g", empty},
           TextCase{u" ::1", empty},
           TextCase{u"::1 ", empty},
           TextCase{u"[::1]", empty},
           TextCase{u"::\u0661", empty},      // a non-ASCII digit
           TextCase{u"::\uFF21", empty},      // a full-width letter
           TextCase{u"\uFF1A\uFF1A1", empty}, // full-width colons
           TextCase{String(u"::1\0", 4), empty},
           TextCase{String(u"::\0"
                           u"1",
                           4),
                    empty},
       }) {
    SCOPED_TRACE(Utf8(c.Text));
    // CanonicalIPv6Text returns an empty string for every text it rejects.
    EXPECT_EQ(CanonicalIPv6Text(c.Text), c.Expected);

    // The system's parser agrees on every text, and on the address.
    const std::string utf8 = Utf8(c.Text);
    in6_addr system{};
    // Texts with an embedded NUL count as invalid before the system is asked, because c_str would
    // end at the NUL and inet_pton would see a shorter, possibly valid text such as "::1".
    const bool systemValid =
        utf8.find('\0') == std::string::npos && inet_pton(AF_INET6, utf8.c_str(), &system) == 1;
    // The expected form and the system must agree on whether each text is valid.
    EXPECT_EQ(!c.Expected.empty(), systemValid);
    TIdIPv6Address words{};
    // TryIPv6TextToAddress returns true on failure, which is why it is compared against the
    // opposite of the system's answer.
    EXPECT_EQ(TryIPv6TextToAddress(c.Text, words), !systemValid);
    if (systemValid) {
      // in6_addr holds sixteen bytes in network order, so word i is the big-endian pair at bytes
      // 2i and 2i+1; for example, 0x20 and 0x01 give 0x2001.
      for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(words[i], system.s6_addr[2 * i] << 8 | system.s6_addr[2 * i + 1]);
    }
  }
}

TEST(IdIPv6Text, HugeTextsAreHandled) {
  // Every huge text is rejected: a group that is too long, too many colons or groups, a trailing
  // ":" (2500 times "ab:"), digits in front of "::", or a dotted part that is too long.
  EXPECT_EQ(CanonicalIPv6Text(String(10000, u'1')), u"");
  EXPECT_EQ(CanonicalIPv6Text(String(10000, u':')), u"");
  String groups;
  for (int32_t i = 0; i < 2500; ++i) groups += u"ab:";
  EXPECT_EQ(CanonicalIPv6Text(groups), u"");
  EXPECT_EQ(CanonicalIPv6Text(String(10000, u'0') + u"::1"), u"");
  EXPECT_EQ(CanonicalIPv6Text(u"::" + String(10000, u'f')), u"");
  EXPECT_EQ(CanonicalIPv6Text(u"::1." + String(10000, u'2')), u"");
}

TEST(IdIPv6Address, TextToWords) {
  TIdIPv6Address words{};
  // Words are host values, one per group, and an IPv4 tail fills the last two words.
  EXPECT_FALSE(TryIPv6TextToAddress(u"2001:db8::ffff:1.2.3.4", words));
  EXPECT_EQ(words, (TIdIPv6Address{0x2001, 0x0DB8, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}));
  EXPECT_FALSE(TryIPv6TextToAddress(u"1:2:3:4:5:6:7::", words));
  EXPECT_EQ(words, (TIdIPv6Address{1, 2, 3, 4, 5, 6, 7, 0}));

  // A failure leaves the words as they were.
  const TIdIPv6Address before{9, 8, 7, 6, 5, 4, 3, 2};
  words = before;
  // A true result means failure here, and failures never touch the words passed in.
  EXPECT_TRUE(TryIPv6TextToAddress(u"fe80::1%1", words));
  EXPECT_TRUE(TryIPv6TextToAddress(u"1:2:3", words));
  EXPECT_TRUE(TryIPv6TextToAddress(u"", words));
  EXPECT_EQ(words, before);

  // IPv6TextToAddress is the raising form. Its exception names the rejected text, and the words
  // keep their previous values.
  IPv6TextToAddress(u"::1", words);
  EXPECT_EQ(words, (TIdIPv6Address{0, 0, 0, 0, 0, 0, 0, 1}));
  words = before;
  try {
    IPv6TextToAddress(u"1::2::3", words);
    FAIL() << "no exception";
  } catch (const EIdInvalidIPv6Address& e) {
    EXPECT_EQ(e.Message(), u"1::2::3 is not a valid IPv6 address");
  }
  EXPECT_EQ(words, before);
}

TEST(IdIPv6Address, WordsToTextAndBytes) {
  // IPv6WordsToText always writes eight four-digit uppercase groups, leading zeros included, and
  // never shortens them with "::", unlike CanonicalIPv6Text.
  EXPECT_EQ(IPv6WordsToText({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1}), u"2001:0DB8:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(IPv6WordsToText({0xFFFF, 0xabcd, 0, 0, 0, 0, 0, 0x10}),
            u"FFFF:ABCD:0000:0000:0000:0000:0000:0010");

  // The bytes are copied as they lie, without a change of byte order.
  TIdBytes bytes(20);
  // The values 1 to 20 make every byte position distinct, so any shift in the copy would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  TIdIPv6Address address{};
  // Sixteen bytes are copied from the given index. Index 4 still fits in 20 bytes (4 + 16 = 20),
  // but 5 does not (21).
  BytesToIPv6Address(bytes, address, 3);
  EXPECT_EQ(std::memcmp(address.data(), bytes.data() + 3, 16), 0);
  BytesToIPv6Address(bytes, address, 4);
  EXPECT_EQ(std::memcmp(address.data(), bytes.data() + 4, 16), 0);

  const TIdIPv6Address before = address;
  // Every index out of range raises, including a negative one, an empty buffer and INT32_MAX, and
  // the address is left as it was.
  EXPECT_THROW(BytesToIPv6Address(bytes, address, 5), EArgumentOutOfRangeException);
  EXPECT_THROW(BytesToIPv6Address(bytes, address, -1), EArgumentOutOfRangeException);
  EXPECT_THROW(BytesToIPv6Address(TIdBytes{}, address), EArgumentOutOfRangeException);
  EXPECT_THROW(BytesToIPv6Address(bytes, address, INT32_MAX), EArgumentOutOfRangeException);
  EXPECT_EQ(address, before);
}

TEST(IdIPv4Text, HugeTexts) {
  bool err = false;
  // A failure sets err and returns 0, as with 10000 ones, which is far too large a number.
  EXPECT_EQ(ParseIPv4Text(String(10000, u'1'), err), 0u);
  EXPECT_TRUE(err);
  err = false;
  // 10000 zeros followed by "1" give 1: the zeros read as an octal prefix, and 1 in octal is 1.
  EXPECT_EQ(ParseIPv4Text(String(10000, u'0') + u"1", err), 1u); // octal, leading zeros do not count
  EXPECT_FALSE(err);
  String parts;
  for (int32_t i = 0; i < 5000; ++i) parts += u"7.";
  // 5000 parts ending in a dot, or dots alone, are rejected.
  EXPECT_EQ(ParseIPv4Text(parts, err), 0u);
  EXPECT_TRUE(err);
  EXPECT_EQ(ParseIPv4Text(String(10000, u'.'), err), 0u);
  EXPECT_TRUE(err);
}

TEST(IdIPv4Text, BytesToText) {
  const TIdBytes bytes{9, 127, 0, 255, 1, 7};
  // Four bytes are read from the index: index 2 takes bytes 2 to 5. Index 3 would need byte 6 of a
  // six-byte buffer, so it raises, as an empty buffer does.
  EXPECT_EQ(IPv4BytesToText(bytes), u"9.127.0.255");
  EXPECT_EQ(IPv4BytesToText(bytes, 2), u"0.255.1.7");
  EXPECT_THROW(IPv4BytesToText(bytes, 3), EArgumentOutOfRangeException);
  EXPECT_THROW(IPv4BytesToText(bytes, -1), EArgumentOutOfRangeException);
  EXPECT_THROW(IPv4BytesToText(bytes, INT32_MAX), EArgumentOutOfRangeException);
  EXPECT_THROW(IPv4BytesToText(TIdBytes{}), EArgumentOutOfRangeException);
}

TEST(IdIPAddress, NewObjectIsIPv4Zero) {
  const TIdIPAddress address;
  // A new object is IPv4, with zero in both the IPv4 value and the IPv6 words.
  EXPECT_EQ(address.AddrType(), Id_IPv4);
  EXPECT_EQ(address.IPv4(), 0u);
  EXPECT_EQ(address.IPv6, TIdIPv6Address{});
  EXPECT_EQ(address.IPAsString(), u"0.0.0.0");
}

TEST(IdIPAddress, MakeAddressObject) {
  // Host names and texts with a zone id give no object.
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"server1"), nullptr);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"fe80::1%1"), nullptr);

  auto v4 = TIdIPAddress::MakeAddressObject(u"127.0.0.1");
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->AddrType(), Id_IPv4);
  EXPECT_EQ(v4->IPv4(), 0x7F000001u);
  EXPECT_EQ(v4->IPv4AsString(), u"127.0.0.1");
  // The string of the other version is empty, and IPAsString follows the object's own version.
  EXPECT_EQ(v4->IPv6AsString(), u"");
  EXPECT_EQ(v4->IPAsString(), u"127.0.0.1");

  auto v6 = TIdIPAddress::MakeAddressObject(u"::1");
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->AddrType(), Id_IPv6);
  EXPECT_EQ(v6->IPv6AsString(), u"0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(v6->IPv4AsString(), u"");
  EXPECT_EQ(v6->IPAsString(), v6->IPv6AsString());

  // IPv6 is tried first; the IPv4 reading takes the short forms.
  auto shortV4 = TIdIPAddress::MakeAddressObject(u"10.1");
  ASSERT_NE(shortV4, nullptr);
  // "10.1" is not IPv6, so the IPv4 reading takes it as a short form: its last part fills the low
  // 24 bits, giving 10.0.0.1.
  EXPECT_EQ(shortV4->IPAsString(), u"10.0.0.1");
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u""), nullptr);

  // The form with a version parses that version only.
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"::1", Id_IPv4), nullptr);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"1.2.3.4", Id_IPv6), nullptr);
  // A version that is neither IPv4 nor IPv6, such as 7, gives nullptr.
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"1.2.3.4", static_cast<TIdIPVersion>(7)), nullptr);
  auto mapped = TIdIPAddress::MakeAddressObject(u"::ffff:1.2.3.4", Id_IPv6);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->IPv6, (TIdIPv6Address{0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}));
  auto dotted = TIdIPAddress::MakeAddressObject(u"1.2.3.4", Id_IPv4);
  ASSERT_NE(dotted, nullptr);
  EXPECT_EQ(dotted->IPv4(), 0x01020304u);
}

TEST(IdIPAddress, CompareAddress) {
  struct Case {
    String Self, Other;
    int32_t Expected;
    bool Err;
  };
  for (const Case& c : {
           Case{u"10.0.0.2", u"10.0.0.1", 1, false},
           Case{u"10.0.0.2", u"10.0.0.3", -1, false},
           Case{u"10.0.0.2", u"10.0.0.2", 0, false},
           Case{u"10.0.0.2", u"200.0.0.1", -1, false}, // unsigned: the top bit is no sign
           Case{u"10.0.0.2", u"::1", 0, true},         // other version
           Case{u"10.0.0.2", u"server1", 0, true},
           Case{u"1:2:3::", u"1:2:4::", -1, false},
           Case{u"2::", u"1:ffff::", 1, false}, // word 0 decides
           Case{u"::8000", u"::1", 1, false},
           Case{u"1:2:3::", u"1:2:3:0:0:0:0:0", 0, false},
           Case{u"1:2:3::", u"1.2.3.4", 0, true},
           Case{u"1:2:3::", u"fe80::1%1", 0, true},
       }) {
    const auto self = TIdIPAddress::MakeAddressObject(c.Self);
    ASSERT_NE(self, nullptr) << Utf8(c.Self);
    // err starts as the opposite of the expected value, so the check below proves that
    // CompareAddress writes err in both cases.
    bool err = !c.Err;
    // The result is -1, 0 or 1, comparing IPv4 values as unsigned numbers and IPv6 words from word
    // 0 on. A different version or a text that cannot be parsed sets err and returns 0.
    EXPECT_EQ(self->CompareAddress(c.Other, err), c.Expected) << Utf8(c.Self) << " vs " << Utf8(c.Other);
    EXPECT_EQ(err, c.Err) << Utf8(c.Self) << " vs " << Utf8(c.Other);
  }
}

TEST(IdIPAddress, NetworkOrderBytes) {
  TIdIPAddress address;
  address.SetIPv4(0x01020304);
  // HToNBytes puts the high byte first: 0x01020304 gives 1,2,3,4, and each IPv6 word gives its
  // high byte and then its low byte.
  EXPECT_EQ(address.HToNBytes(), (TIdBytes{1, 2, 3, 4}));
  EXPECT_EQ(address.IPv4AsString(), u"1.2.3.4");

  // SetAddrType switches the version without touching the values; IPv6 is a public field set
  // directly.
  address.SetAddrType(Id_IPv6);
  address.IPv6 = {0x2001, 0x0DB8, 0, 0, 0, 0, 0xABCD, 1};
  EXPECT_EQ(address.HToNBytes(),
            (TIdBytes{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0, 1}));
  EXPECT_EQ(address.IPAsString(), u"2001:0DB8:0000:0000:0000:0000:ABCD:0001");
}

} // namespace
