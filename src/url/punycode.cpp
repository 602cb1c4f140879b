#include "url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kemro::url::punycode {
namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFFu;

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

char digit_char(std::uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::optional<std::uint32_t> digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  return std::nullopt;
}

// A Fenwick tree of counts over positions.
class CountTree {
 public:
  explicit CountTree(std::size_t size) : tree_(size + 1, 0) {}
  void add(std::size_t position, int amount) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += amount;
  }
  // Sum over positions [0, end).
  std::int64_t prefix(std::size_t end) const {
    std::int64_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  // The position holding the k-th (1-based) count, all counts being 0 or 1.
  std::size_t find_kth(std::int64_t k) const {
    std::size_t position = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (position + step < tree_.size() && tree_[position + step] < k) {
        position += step;
        k -= tree_[position];
      }
    }
    return position;  // 0-based: the slot after `position` prefix entries
  }

 private:
  std::vector<std::int64_t> tree_;
};

void append_number(std::string& output, std::uint64_t q, std::uint32_t bias) {
  for (std::uint32_t k = kBase;; k += kBase) {
    std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
    if (q < t) break;
    output.push_back(digit_char(static_cast<std::uint32_t>(t + (q - t) % (kBase - t))));
    q = (q - t) / (kBase - t);
  }
  output.push_back(digit_char(static_cast<std::uint32_t>(q)));
}

}  // namespace

std::optional<std::string> encode(const std::vector<char32_t>& input) {
  std::string output;
  const std::size_t length = input.size();
  // Positions of the non-basic code points, ordered by value then position:
  // the order in which the encoder emits them.
  std::vector<std::pair<char32_t, std::size_t>> pending;
  CountTree handled(length);
  for (std::size_t i = 0; i < length; ++i) {
    if (input[i] < 0x80) {
      output.push_back(static_cast<char>(input[i]));
      handled.add(i, 1);
    } else {
      pending.emplace_back(input[i], i);
    }
  }
  std::uint64_t h = output.size();
  const std::uint64_t basic = h;
  if (basic > 0) output.push_back('-');
  std::sort(pending.begin(), pending.end());

  std::uint64_t n = kInitialN, delta = 0;
  std::uint32_t bias = kInitialBias;
  std::size_t next = 0;
  while (next < pending.size()) {
    const char32_t m = pending[next].first;
    if ((m - n) > (kMaxInt - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    // Every code point below n before the first occurrence, between
    // occurrences, and after the last one counts towards delta.
    std::size_t group_end = next;
    std::size_t scanned = 0;  // positions [0, scanned) already counted
    while (group_end < pending.size() && pending[group_end].first == m) {
      std::size_t at = pending[group_end].second;
      delta += static_cast<std::uint64_t>(handled.prefix(at) - handled.prefix(scanned));
      if (delta > kMaxInt) return std::nullopt;
      append_number(output, delta, bias);
      bias = adapt(delta, h + 1, h == basic);
      delta = 0;
      ++h;
      scanned = at + 1;
      ++group_end;
    }
    delta += static_cast<std::uint64_t>(handled.prefix(length) - handled.prefix(scanned));
    for (std::size_t k = next; k < group_end; ++k) handled.add(pending[k].second, 1);
    ++delta;
    ++n;
    if (delta > kMaxInt) return std::nullopt;
    next = group_end;
  }
  return output;
}

std::optional<std::vector<char32_t>> decode(std::string_view input) {
  // The insertions the decoder makes, as (index at insertion time, value);
  // the basic code points are appended first.
  std::vector<std::pair<std::size_t, char32_t>> insertions;
  std::size_t basic_end = input.rfind('-');
  std::size_t position = 0;
  if (basic_end != std::string_view::npos) {
    for (std::size_t i = 0; i < basic_end; ++i) {
      auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      insertions.emplace_back(i, c);
    }
    // A delimiter at the very start leaves no basic code points and is read
    // as part of the encoded deltas, where it is invalid.
    position = basic_end > 0 ? basic_end + 1 : 0;
  }
  std::uint64_t n = kInitialN, i = 0;
  std::uint32_t bias = kInitialBias;
  while (position < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (position >= input.size()) return std::nullopt;
      auto digit = digit_value(input[position++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMaxInt - i) / w) return std::nullopt;
      i += *digit * w;
      std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (*digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const std::uint64_t out = insertions.size() + 1;
    bias = adapt(i - old_i, out, old_i == 0);
    if (i / out > kMaxInt - n) return std::nullopt;
    n += i / out;
    i %= out;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    insertions.emplace_back(static_cast<std::size_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  // Replaying the insertions backwards, the last one owns the index it was
  // given among all slots; each earlier one takes the index it was given
  // among the slots still free.
  const std::size_t length = insertions.size();
  std::vector<char32_t> output(length);
  CountTree free_slots(length);
  for (std::size_t s = 0; s < length; ++s) free_slots.add(s, 1);
  for (std::size_t t = length; t-- > 0;) {
    std::size_t slot = free_slots.find_kth(static_cast<std::int64_t>(insertions[t].first) + 1);
    output[slot] = insertions[t].second;
    free_slots.add(slot, -1);
  }
  return output;
}

}  // namespace kemro::url::punycode
