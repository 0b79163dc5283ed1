#include "eksblowfish.h"

// Blowfish's low-level interface is deprecated in OpenSSL 3 but stays in the default
// build; bcrypt needs the raw key schedule, which no EVP cipher exposes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zelko::proxy {
namespace {

constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kWords = 18 + 1024;

int alphabetIndex(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// bcrypt's base-64: three bytes to four characters, most significant bits first, with a
// short last group.
std::string encode64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    unsigned b0 = data[i], b1 = i + 1 < size ? data[i + 1] : 0, b2 = i + 2 < size ? data[i + 2] : 0;
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    if (i + 1 < size) out += kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)];
    if (i + 2 < size) out += kAlphabet[b2 & 0x3f];
  }
  return out;
}

// The 22 salt characters to 16 bytes; the last character's low four bits carry nothing.
std::optional<std::array<std::uint8_t, 16>> decodeSalt(std::string_view text) {
  if (text.size() != 22) return std::nullopt;
  std::array<int, 22> v{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    v[i] = alphabetIndex(text[i]);
    if (v[i] < 0) return std::nullopt;
  }
  std::array<std::uint8_t, 16> out{};
  std::size_t o = 0;
  for (std::size_t i = 0; i < 22; i += 4) {
    out[o++] = static_cast<std::uint8_t>((v[i] << 2) | (v[i + 1] >> 4));
    if (o == 16) break;
    out[o++] = static_cast<std::uint8_t>(((v[i + 1] & 0x0f) << 4) | (v[i + 2] >> 2));
    out[o++] = static_cast<std::uint8_t>(((v[i + 2] & 0x03) << 6) | v[i + 3]);
  }
  return out;
}

// Fixed-point numbers for computing pi: limb 0 is the integer part, the others the
// fraction, most significant first.
using Fixed = std::vector<std::uint32_t>;

void divideBy(Fixed& a, std::uint32_t d) {
  std::uint64_t rest = 0;
  for (auto& limb : a) {
    std::uint64_t cur = (rest << 32) | limb;
    limb = static_cast<std::uint32_t>(cur / d);
    rest = cur % d;
  }
}

void addTo(Fixed& a, const Fixed& b, bool subtract) {
  std::int64_t carry = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    std::int64_t cur = static_cast<std::int64_t>(a[i]) + (subtract ? -static_cast<std::int64_t>(b[i]) : b[i]) + carry;
    carry = cur < 0 ? -1 : (cur >> 32);
    a[i] = static_cast<std::uint32_t>(cur);
  }
}

bool isZero(const Fixed& a) {
  return std::all_of(a.begin(), a.end(), [](std::uint32_t x) { return x == 0; });
}

// arctan(1/x) = 1/x - 1/(3x^3) + 1/(5x^5) - ...
Fixed arctanInverse(std::uint32_t x, std::size_t limbs) {
  Fixed sum(limbs), power(limbs), term(limbs);
  power[0] = 1;
  divideBy(power, x);
  for (std::uint32_t k = 0;; ++k) {
    term = power;
    divideBy(term, 2 * k + 1);
    if (isZero(term)) break;
    addTo(sum, term, k % 2 == 1);
    divideBy(power, x * x);
  }
  return sum;
}

void multiplyBy(Fixed& a, std::uint32_t m) {
  std::uint64_t carry = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    std::uint64_t cur = static_cast<std::uint64_t>(a[i]) * m + carry;
    a[i] = static_cast<std::uint32_t>(cur);
    carry = cur >> 32;
  }
}

std::array<std::uint32_t, kWords> computePiWords() {
  // Machin's formula, pi = 16 arctan(1/5) - 4 arctan(1/239), with two guard limbs that
  // absorb the rounding of the series' divisions.
  const std::size_t limbs = 1 + kWords + 2;
  Fixed pi = arctanInverse(5, limbs);
  multiplyBy(pi, 16);
  Fixed second = arctanInverse(239, limbs);
  multiplyBy(second, 4);
  addTo(pi, second, true);
  std::array<std::uint32_t, kWords> words{};
  std::copy(pi.begin() + 1, pi.begin() + 1 + kWords, words.begin());
  return words;
}

std::uint32_t bigEndianWord(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

BF_LONG& word(BF_KEY& key, std::size_t i) { return i < 18 ? key.P[i] : key.S[i - 18]; }

// Blowfish's key schedule step: encrypt a running block and store it over every subkey
// pair in turn, mixing in the salt words first when there is a salt.
void chainOverSubkeys(BF_KEY& key, const std::uint32_t* salt) {
  BF_LONG block[2] = {0, 0};
  for (std::size_t i = 0; i < kWords; i += 2) {
    if (salt) {
      block[0] ^= salt[i % 4];
      block[1] ^= salt[(i + 1) % 4];
    }
    BF_encrypt(block, &key);
    word(key, i) = block[0];
    word(key, i + 1) = block[1];
  }
}

struct KeyWords {
  std::array<std::uint32_t, 18> words{};
  std::uint32_t firstWordFlip = 0;
};

// The secret and its terminating NUL, repeated to fill 18 words. For "$2a$" libxcrypt
// guards against an old implementation that sign-extended bytes of 0x80 and above: when
// such a byte would have left that implementation's words unchanged, bit 16 of the first
// word is flipped so the two never give the same hash.
KeyWords keyWords(std::string_view secret, bool safeguard) {
  KeyWords out;
  const std::size_t cycle = secret.size() + 1;
  std::size_t pos = 0;
  bool signSeen = false, differs = false;
  for (auto& w : out.words) {
    std::uint32_t correct = 0, signExtended = 0;
    for (int j = 0; j < 4; ++j) {
      unsigned char byte = pos < secret.size() ? static_cast<unsigned char>(secret[pos]) : 0;
      correct = (correct << 8) | byte;
      signExtended = (signExtended << 8) | static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
      if (j > 0 && (byte & 0x80)) signSeen = true;
      pos = (pos + 1) % cycle;
    }
    differs = differs || correct != signExtended;
    w = correct;
  }
  if (safeguard && signSeen && !differs) out.firstWordFlip = 0x10000;
  return out;
}

}  // namespace

const std::array<std::uint32_t, kWords>& blowfishPiWords() {
  static const std::array<std::uint32_t, kWords> words = computePiWords();
  return words;
}

std::string eksblowfishSetting(std::string_view prefix, int cost, const std::array<std::uint8_t, 16>& salt) {
  std::string out(prefix);
  out += static_cast<char>('0' + cost / 10);
  out += static_cast<char>('0' + cost % 10);
  out += '$';
  return out + encode64(salt.data(), salt.size());
}

std::optional<std::string> eksblowfishCrypt(std::string_view secret, std::string_view setting) {
  if (setting.size() < 29 || setting[0] != '$' || setting[1] != '2' || setting[3] != '$' || setting[6] != '$') {
    return std::nullopt;
  }
  const char variant = setting[2];
  if (variant != 'a' && variant != 'b' && variant != 'y') return std::nullopt;
  if (setting[4] < '0' || setting[4] > '9' || setting[5] < '0' || setting[5] > '9') return std::nullopt;
  const int cost = (setting[4] - '0') * 10 + (setting[5] - '0');
  if (cost < 4 || cost > 31) return std::nullopt;
  if (secret.find('\0') != std::string_view::npos) return std::nullopt;
  auto saltBytes = decodeSalt(setting.substr(7, 22));
  if (!saltBytes) return std::nullopt;

  std::uint32_t salt[4];
  for (int i = 0; i < 4; ++i) salt[i] = bigEndianWord(saltBytes->data() + 4 * i);
  KeyWords key = keyWords(secret, variant == 'a');

  auto state = std::make_unique<BF_KEY>();
  const auto& pi = blowfishPiWords();
  for (std::size_t i = 0; i < kWords; ++i) word(*state, i) = pi[i];
  for (std::size_t i = 0; i < 18; ++i) state->P[i] ^= key.words[i];
  state->P[0] ^= key.firstWordFlip;
  chainOverSubkeys(*state, salt);
  for (std::uint64_t round = 0, rounds = std::uint64_t{1} << cost; round < rounds; ++round) {
    for (std::size_t i = 0; i < 18; ++i) state->P[i] ^= key.words[i];
    chainOverSubkeys(*state, nullptr);
    for (std::size_t i = 0; i < 18; ++i) state->P[i] ^= salt[i % 4];
    chainOverSubkeys(*state, nullptr);
  }

  static constexpr char kMagic[] = "OrpheanBeholderScryDoubt";
  std::uint8_t digest[24];
  for (int i = 0; i < 6; i += 2) {
    BF_LONG block[2] = {bigEndianWord(reinterpret_cast<const std::uint8_t*>(kMagic) + 4 * i),
                        bigEndianWord(reinterpret_cast<const std::uint8_t*>(kMagic) + 4 * i + 4)};
    for (int n = 0; n < 64; ++n) BF_encrypt(block, state.get());
    for (int h = 0; h < 2; ++h) {
      for (int b = 0; b < 4; ++b) digest[4 * (i + h) + b] = static_cast<std::uint8_t>(block[h] >> (24 - 8 * b));
    }
  }
  OPENSSL_cleanse(state.get(), sizeof *state);
  OPENSSL_cleanse(&key, sizeof key);
  std::string out = eksblowfishSetting(setting.substr(0, 4), cost, *saltBytes) + encode64(digest, 23);
  OPENSSL_cleanse(digest, sizeof digest);
  return out;
}

}  // namespace zelko::proxy
