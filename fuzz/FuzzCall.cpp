/*
 * Turns fuzz bytes into the host arrays of one call, writes such bytes from values or host arrays,
 * and mutates them field by field. Building a call takes two passes: a parse-only pass finds each
 * input's byte span, then a second pass creates the arrays, taking big numeric inputs from a
 * process-wide cache when their bytes match. The parse-only pass also locates fields for
 * mutateCall, which parses again before each rewrite because a splice moves the offsets behind it.
 * The append helpers mirror ByteReader, so a change to the encoding on one side needs the same
 * change on the other. CallWriter appends in call order, and its caller must write as many arrays
 * as it announced.
 */
#include "fuzz/FuzzCall.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>

namespace segfuzz {

namespace {

// Values that decide the paths of the kernels' checks and sweeps: not-a-number
// and the infinities, the edges of the 32-bit index range, sizes around the
// look-up tables, huge and tiny magnitudes, and fractions that truncate.
const double kSpecialValues[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -0.0,
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    1e300,
    -1e300,
    1e-300,
    2147483647.0,
    2147483648.0,
    -2147483648.0,
    -2147483649.0,
    2147483647.5,
    4294967296.0,
    9007199254740992.0,
    1e9,
    999999999.0,
    1e10,
    1e15,
    1e20,
    46340.0,
    46341.0,
    32768.0,
    65535.0,
    65536.0,
    1048575.0,
    1048576.0,
    4095.0,
    4096.0,
    255.0,
    256.0,
    1000.0,
    10000.0,
    100000.0,
    1000000.0,
    0.5,
    1.5,
    2.5,
    2.9,
    -0.5,
    -0.9,
    0.999999,
    0.1,
    0.25,
    0.75,
    1e-9,
    100.0 / 3.0,
    -1000.0,
    -1e9,
    -65536.0,
};
// Must not exceed the 64 tags from kSmallTagEnd to kSpecialTagEnd - 1, since appendValue writes
// kSmallTagEnd plus the table index as the tag. Reordering the table changes what existing fuzz
// inputs decode to.
constexpr std::size_t kSpecialCount = sizeof kSpecialValues / sizeof kSpecialValues[0];

constexpr std::size_t kSingleByteExtents = 32;
constexpr int kSmallTagEnd = 160;    // tags 0..159: the integers -32..127
// Tag 0 is -32, tag 32 is 0 and tag 159 is 127.
constexpr int kSmallBias = 32;
constexpr int kSpecialTagEnd = 224;  // tags 160..223: kSpecialValues
constexpr int kFractionTagEnd = 240; // tags 224..239: int8 + (tag - 224) / 16
// tags 240..255: a raw little-endian double follows

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The position advances even past the end, where 0 is returned, so pos() can exceed the size.
  // Code that turns positions into byte ranges has to clip them, as Decoder::record does.
  std::uint8_t byte() {
    const std::uint8_t b = pos_ < size_ ? data_[pos_] : 0;
    ++pos_;
    return b;
  }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

  // LEB128, at most 4 bytes (28 bits).
  std::size_t varint() {
    std::size_t value = 0;
    // Stops after the fourth byte even if its continuation bit is set, so a run of 0xff bytes
    // cannot shift beyond 28 bits.
    for (int shift = 0; shift < 28; shift += 7) {
      const std::uint8_t b = byte();
      value |= static_cast<std::size_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    return value;
  }

  // An extent: a single byte gives 0 to 31, so that random bytes make small
  // arrays; larger extents take the multi-byte form.
  std::size_t extent() {
    const std::uint8_t first = byte();
    if ((first & 0x80) == 0) return first % kSingleByteExtents;
    // The first byte has already supplied the low seven bits, so the loop starts at shift 7 and
    // reads at most three more bytes; the largest extent is 2^28 - 1. 0xa8 0x00 gives 40, which
    // the single-byte form could not express.
    std::size_t value = first & 0x7f;
    for (int shift = 7; shift < 28; shift += 7) {
      const std::uint8_t b = byte();
      value |= static_cast<std::size_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    return value;
  }

  double rawDouble() {
    std::uint64_t bits = 0;
    // Assembling the bits by shifts makes the encoding little-endian whatever the host's byte
    // order is, and memcpy moves them into a double without breaking the aliasing rules.
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  double value() {
    const int tag = byte();
    // A tag missing at the end of the input reads as byte 0 and therefore gives -32, not 0.
    if (tag < kSmallTagEnd) return tag - kSmallBias;
    // The modulo keeps the spare tags valid: with 53 table entries, tags 213 to 223 wrap round to
    // the first eleven.
    if (tag < kSpecialTagEnd) return kSpecialValues[static_cast<std::size_t>(tag - kSmallTagEnd) % kSpecialCount];
    if (tag < kFractionTagEnd) {
      // The fraction is added upward from a signed whole part: -1.25 is tag 236 with byte 0xfe,
      // that is -2 + 12/16.
      const auto whole = static_cast<std::int8_t>(byte());
      return whole + (tag - kSpecialTagEnd) / 16.0;
    }
    return rawDouble();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Saturating conversion toward zero; NaN gives 0.
template <class T>
T saturated(double v) {
  // NaN and out-of-range values must be settled before the cast, since converting a double that
  // does not fit the integer type is undefined. For uint8, 300 gives 255, -5 gives 0 and 2.9 gives
  // 2.
  if (std::isnan(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::lowest();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// These widths have to match the element types store writes, because fillCyclic copies stored
// elements as raw bytes. The one-byte default covers uint8, int8 and logical.
std::size_t elementBytes(FuzzClass c) {
  switch (c) {
    case FuzzClass::kDouble: return 8;
    case FuzzClass::kInt32:
    case FuzzClass::kSingle: return 4;
    default: return 1;
  }
}

void store(FuzzClass c, void* data, std::size_t i, double v) {
  switch (c) {
    case FuzzClass::kDouble: static_cast<double*>(data)[i] = v; break;
    // Finite doubles beyond the float range are mapped to infinity by hand, because narrowing them
    // directly is undefined in C++.
    case FuzzClass::kSingle: {
      float f;
      if (std::isnan(v)) f = std::numeric_limits<float>::quiet_NaN();
      else if (v > std::numeric_limits<float>::max()) f = std::numeric_limits<float>::infinity();
      else if (v < -std::numeric_limits<float>::max()) f = -std::numeric_limits<float>::infinity();
      else f = static_cast<float>(v);
      static_cast<float*>(data)[i] = f;
      break;
    }
    case FuzzClass::kInt32: static_cast<std::int32_t*>(data)[i] = saturated<std::int32_t>(v); break;
    case FuzzClass::kUint8: static_cast<std::uint8_t*>(data)[i] = saturated<std::uint8_t>(v); break;
    case FuzzClass::kInt8: static_cast<std::int8_t*>(data)[i] = saturated<std::int8_t>(v); break;
    // NaN compares unequal to 0, so it needs its own test to be stored as false.
    case FuzzClass::kLogical: static_cast<std::uint8_t*>(data)[i] = (v != 0 && !std::isnan(v)) ? 1 : 0; break;
    default: break;
  }
}

// Big numeric inputs are kept between calls, keyed by their bytes: the
// refinement kernel's 2^20-entry table would otherwise be rebuilt for every
// call.
struct CacheEntry {
  // Holds the input's whole span, from class byte to last fill byte, so arrays with the same
  // values but another class or shape have different keys.
  std::vector<std::uint8_t> key;
  std::shared_ptr<mxArray> array;
};
// Smaller inputs are built afresh for each call; only numeric or logical inputs with at least this
// many elements are kept.
constexpr std::size_t kCachedElements = std::size_t{1} << 16;
constexpr std::size_t kCacheEntries = 4;

// One list for all decoders in the process, oldest entry first. Its shared pointers keep the
// arrays alive between calls until they are evicted or releaseCachedInputs runs.
std::vector<CacheEntry>& inputCache() {
  static std::vector<CacheEntry> entries;
  return entries;
}

// Reads one call front to back. Parsing and building follow the same path through the bytes, so
// the spans found by a parse-only decoder fit the building one. total_ carries the numeric
// elements decoded so far and lowers the cap of later arrays, so inputs have to be handled in
// order. An instance serves a single call, as neither the position nor the total is reset.
class Decoder {
 public:
  // With fields, records where each field lies; with build false, parses
  // only, creating no arrays.
  Decoder(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits,
          std::vector<CallField>* fields = nullptr, bool build = true)
      : in_(data, size), data_(data), size_(size), limits_(limits), fields_(fields), build_(build) {}

  // Byte span and element count of each input, from a parse-only pass.
  struct InputSpan {
    std::size_t begin, end, elements;
    bool numeric;
  };

  DecodedCall call(std::vector<InputSpan>* spans = nullptr) {
    DecodedCall result;
    std::vector<InputSpan> known;
    // The end of an input is known only after parsing it, and the cache key needs that end. The
    // nested decoder has building off, so it does not recurse further, and it reads the same input
    // count, which makes known[k] valid below.
    if (build_) Decoder(data_, size_, limits_, nullptr, false).call(&known);
    std::size_t at = in_.pos();
    result.nlhs = in_.byte() % (kMaxOutputs + 1);
    record(FieldKind::kOutputCount, at);
    at = in_.pos();
    const int nrhs = in_.byte() % (kMaxInputs + 1);
    record(FieldKind::kInputCount, at);
    for (int k = 0; k < nrhs; ++k) {
      // Set before any field of the input is read: record tags fields with it, and elementBudget
      // uses it to recognise the large input. During the two counts above it is still -1.
      input_ = k;
      const std::size_t begin = in_.pos();
      const std::size_t totalBefore = total_;
      if (build_) {
        if (std::shared_ptr<mxArray> shared = cached(known[static_cast<std::size_t>(k)])) {
          // A cache hit must leave the reader and the total just as decoding would have, or the
          // next input would start at the wrong byte or get another size cap. No fields are
          // recorded for skipped bytes; fieldsOf, which needs them, decodes with building off and
          // never gets here.
          in_.seek(known[static_cast<std::size_t>(k)].end);
          total_ += known[static_cast<std::size_t>(k)].elements;
          result.inputs.push_back(std::move(shared));
          continue;
        }
      }
      // Peeks at the class byte without consuming it, because array() does not report the class it
      // read. Cells are marked so that they stay out of the cache.
      const bool numeric = (data(begin) % static_cast<int>(FuzzClass::kCount)) != static_cast<int>(FuzzClass::kCell);
      HostArray a = array(0);
      const InputSpan span{begin, in_.pos(), total_ - totalBefore, numeric};
      if (spans != nullptr) spans->push_back(span);
      if (build_) result.inputs.push_back(remember(span, std::move(a)));
    }
    return result;
  }

 private:
  std::uint8_t data(std::size_t at) const { return at < size_ ? data_[at] : 0; }

  std::vector<std::uint8_t> keyOf(const InputSpan& span) const {
    std::vector<std::uint8_t> key;
    for (std::size_t i = span.begin; i < span.end; ++i) key.push_back(data(i));
    return key;
  }

  // Returns null for a miss as well as for inputs that do not qualify; the size test comes first,
  // so small inputs cost no key copy.
  std::shared_ptr<mxArray> cached(const InputSpan& span) const {
    if (!span.numeric || span.elements < kCachedElements) return nullptr;
    const std::vector<std::uint8_t> key = keyOf(span);
    for (const CacheEntry& e : inputCache()) {
      if (e.key == key) return e.array;
    }
    return nullptr;
  }

  // Takes ownership of the array and, if it is big and numeric, lets the cache share it.
  std::shared_ptr<mxArray> remember(const InputSpan& span, HostArray a) const {
    std::shared_ptr<mxArray> shared(a.release(), ArrayDeleter());
    if (span.numeric && span.elements >= kCachedElements) {
      std::vector<CacheEntry>& entries = inputCache();
      // Drops the oldest entry, not the least recently used. An array still held by a DecodedCall
      // outlives its eviction.
      if (entries.size() == kCacheEntries) entries.erase(entries.begin());
      entries.push_back({keyOf(span), shared});
    }
    return shared;
  }

  // Call it right after reading the field, since the length is the distance from start to the
  // current position. Fields starting past the end are left out and one that crosses the end is
  // clipped: with 10 bytes, a raw double whose tag is at 8 gets length 2. Offsets and lengths
  // therefore always lie inside the data.
  void record(FieldKind kind, std::size_t start) {
    if (fields_ != nullptr && start < size_) {
      fields_->push_back({kind, input_, start, std::min(in_.pos(), size_) - start});
    }
  }

  HostArray array(int depth) {
    std::size_t at = in_.pos();
    auto c = static_cast<FuzzClass>(in_.byte() % static_cast<int>(FuzzClass::kCount));
    record(FieldKind::kClass, at);
    // Bounds the recursion: cells can occur at depths 0 and 1, and a cell class at depth 2 is read
    // as double.
    if (c == FuzzClass::kCell && depth >= kMaxCellDepth) c = FuzzClass::kDouble;
    at = in_.pos();
    const int ndims = 2 + in_.byte() % (kMaxDims - 1);
    record(FieldKind::kRank, at);
    // Cells have a fixed cap and do not count towards the total; the numeric arrays inside them
    // do.
    const std::size_t cap = c == FuzzClass::kCell ? kMaxCellElements : elementBudget();
    std::size_t dims[kMaxDims];
    std::size_t count = 1;
    for (int d = 0; d < ndims; ++d) {
      // Each extent is clamped so that the element count stays within the cap.
      const std::size_t room = count == 0 ? cap : cap / count;
      at = in_.pos();
      // The extent is read and recorded in full before clamping, so a cap changes the size but not
      // the bytes this field takes. With a cap of 65536, extents 300 and 300 become 300 and 218,
      // since 65536 / 300 is 218. Once an extent is 0 the count stays 0, and the test above avoids
      // dividing by it.
      std::size_t extent = in_.extent();
      record(FieldKind::kExtent, at);
      if (extent > room) extent = room;
      dims[d] = extent;
      count *= extent;
    }
    if (c == FuzzClass::kCell) {
      HostArray cell(build_ ? mxCreateCellArray(static_cast<std::size_t>(ndims), dims) : nullptr);
      for (std::size_t i = 0; i < count; ++i) {
        HostArray element = array(depth + 1);
        // The cell takes over the element, so the handle has to let go of it to avoid a double
        // free.
        if (build_) mxSetCell(cell.get(), i, element.release());
      }
      return cell;
    }
    total_ += count;
    HostArray numeric(build_ ? mxCreateNumericArray(static_cast<mwSize>(ndims), dims, hostClass(c), mxREAL)
                             : nullptr);
    // Runs with a null pointer when only parsing, because the fill's bytes still have to be
    // consumed to find where the next array starts.
    fill(c, build_ ? mxGetData(numeric.get()) : nullptr, count);
    return numeric;
  }

  // Gives 0 once the total is used up; the array then gets an extent of 0 and decoding goes on.
  std::size_t elementBudget() const {
    const std::size_t left = total_ < limits_.maxTotalElements ? limits_.maxTotalElements - total_ : 0;
    const std::size_t cap = input_ == limits_.largeInput ? limits_.largeInputElements : limits_.maxArrayElements;
    return left < cap ? left : cap;
  }

  double value() {
    const std::size_t at = in_.pos();
    const double v = in_.value();
    record(FieldKind::kValue, at);
    return v;
  }

  void fill(FuzzClass c, void* data, std::size_t count) {
    const std::size_t at = in_.pos();
    const int mode = in_.byte() % 3;
    record(FieldKind::kFill, at);
    switch (mode) {
      case 1: {
        // A count of 0 is read as 1, so there is always a value to repeat and fillCyclic never
        // divides by zero.
        std::size_t n = in_.varint() % 65536;
        if (n == 0) n = 1;
        values_.clear();
        // All n values are read even if the array is smaller or absent, which keeps the position
        // independent of the array's size.
        for (std::size_t i = 0; i < n; ++i) values_.push_back(value());
        if (data != nullptr) fillCyclic(c, data, count, n);
        break;
      }
      case 2: {
        const double start = value();
        const double step = value();
        if (data == nullptr) break;
        // Each element is computed from its index, so rounding errors do not build up along the
        // ramp.
        for (std::size_t i = 0; i < count; ++i) store(c, data, i, start + step * static_cast<double>(i));
        break;
      }
      default: break;  // the host's zero fill
    }
  }

  // Stores the first n values, then repeats them by doubling copies.
  void fillCyclic(FuzzClass c, void* data, std::size_t count, std::size_t n) {
    const std::size_t first = n < count ? n : count;
    // Only the first period goes through the conversion in store; the rest are byte copies of
    // converted elements.
    for (std::size_t i = 0; i < first; ++i) store(c, data, i, values_[i]);
    if (first == count) return;
    const std::size_t width = elementBytes(c);
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t done = first;
    while (done < count) {
      // Copy whole periods only, so the pattern stays aligned to n.
      const std::size_t periods = done / n;
      // With n = 3 and 20 elements, done goes 3, 6, 12 and then 20, the last chunk being cut from
      // 12 to 8. A chunk never exceeds done, so source and destination do not overlap.
      std::size_t chunk = periods * n;
      if (chunk > count - done) chunk = count - done;
      std::memcpy(bytes + done * width, bytes, chunk * width);
      done += chunk;
    }
  }

  ByteReader in_;
  const std::uint8_t* data_;
  std::size_t size_;
  DecodeLimits limits_;
  std::vector<CallField>* fields_;
  bool build_;
  // Stays -1 until the first input is reached, which marks the two count fields as belonging to
  // the call itself.
  int input_ = -1;
  std::size_t total_ = 0;
  // Scratch space for the listed values, kept as a member so that its capacity is reused by later
  // arrays.
  std::vector<double> values_;
};

}  // namespace

mxClassID hostClass(FuzzClass c) {
  switch (c) {
    case FuzzClass::kDouble: return mxDOUBLE_CLASS;
    case FuzzClass::kInt32: return mxINT32_CLASS;
    case FuzzClass::kUint8: return mxUINT8_CLASS;
    case FuzzClass::kLogical: return mxLOGICAL_CLASS;
    case FuzzClass::kCell: return mxCELL_CLASS;
    case FuzzClass::kInt8: return mxINT8_CLASS;
    case FuzzClass::kSingle: return mxSINGLE_CLASS;
    default: return mxUNKNOWN_CLASS;
  }
}

// Arrays still held by a DecodedCall survive this, so drop those calls too before counting live
// arrays.
void releaseCachedInputs() { inputCache().clear(); }

// The pointers are borrowed and stay valid only while this call, or another owner of the same
// arrays, exists.
std::vector<const mxArray*> DecodedCall::views() const {
  std::vector<const mxArray*> result;
  for (const std::shared_ptr<mxArray>& a : inputs) result.push_back(a.get());
  return result;
}

DecodedCall decodeCall(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
  return Decoder(data, size, limits).call();
}

// The reader takes these bytes modulo kMaxOutputs + 1 and kMaxInputs + 1, so larger counts would
// come back as different ones.
CallWriter::CallWriter(int nlhs, int nrhs) {
  bytes_.push_back(static_cast<std::uint8_t>(nlhs));
  bytes_.push_back(static_cast<std::uint8_t>(nrhs));
}

namespace {

void appendVarint(std::vector<std::uint8_t>& out, std::size_t value) {
  // The reader stops after four bytes, so a longer number would be cut and its remaining bytes
  // misread as the next field. For comparison, 300 is written as 0xac 0x02.
  if (value >= (std::size_t{1} << 28)) throw std::invalid_argument("count too large for the fuzz format");
  do {
    std::uint8_t b = value & 0x7f;
    value >>= 7;
    if (value != 0) b |= 0x80;
    out.push_back(b);
  } while (value != 0);
}

void appendExtent(std::vector<std::uint8_t>& out, std::size_t d) {
  if (d < kSingleByteExtents) {
    out.push_back(static_cast<std::uint8_t>(d));
    return;
  }
  // The multi-byte form, even where one LEB128 byte would do.
  if (d >= (std::size_t{1} << 28)) throw std::invalid_argument("extent too large for the fuzz format");
  // The continuation bit is set even if nothing remains, because it is what tells the reader to
  // use this form: 40 becomes 0xa8 0x00, whereas a lone 0x28 would be read as 40 mod 32 = 8.
  out.push_back(static_cast<std::uint8_t>((d & 0x7f) | 0x80));
  std::size_t rest = d >> 7;
  while (rest >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((rest & 0x7f) | 0x80));
    rest >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(rest));
}

void appendValue(std::vector<std::uint8_t>& out, double v) {
  // Tries the one-byte integer form first. Negative zero is kept out because its sign would be
  // lost; it is found in the special table instead.
  if (v == std::trunc(v) && v >= -kSmallBias && v < kSmallTagEnd - kSmallBias && !(v == 0 && std::signbit(v))) {
    out.push_back(static_cast<std::uint8_t>(static_cast<int>(v) + kSmallBias));
    return;
  }
  for (std::size_t i = 0; i < kSpecialCount; ++i) {
    // Compares bits, so NaN can match its table entry and -0.0 is told apart from 0.
    if (std::memcmp(&kSpecialValues[i], &v, sizeof v) == 0) {
      out.push_back(static_cast<std::uint8_t>(kSmallTagEnd + i));
      return;
    }
  }
  const double whole = std::floor(v);
  const double sixteenths = (v - whole) * 16.0;
  // 2.25 becomes tag 228 and byte 2; an integer such as -100, too low for the small tags, becomes
  // tag 224 and byte 0x9c.
  if (whole >= -128 && whole <= 127 && sixteenths == std::trunc(sixteenths)) {
    out.push_back(static_cast<std::uint8_t>(kSpecialTagEnd + static_cast<int>(sixteenths)));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(whole)));
    return;
  }
  out.push_back(0xff);
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Values to put in place of a value v: its neighbours (a label N becomes
// N + 1), the edges of the label range, and the specials.
double replacementValue(double v, std::minstd_rand& rng) {
  static const double kPicks[] = {0, 1, -1, 2, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  1e300, -1e300, 2147483647.0, 2147483648.0, -2147483649.0, 0.5, 2.9, 1e9};
  const unsigned choice = rng() % 8;
  // Below 1e15 a double still resolves steps of 1, so v + 1 and v - 1 really differ from v. NaN,
  // infinities and larger magnitudes get fixed replacements instead.
  const bool finite = std::isfinite(v) && std::fabs(v) < 1e15;
  switch (choice) {
    case 0: return finite ? v + 1 : 1;
    case 1: return finite ? v - 1 : -1;
    case 2:
    case 3: return kPicks[rng() % (sizeof kPicks / sizeof kPicks[0])];
    case 4: return kSpecialValues[rng() % kSpecialCount];
    // Gives -4 to 35; the cast to int comes before the subtraction so that it can go below zero.
    case 5: return static_cast<double>(static_cast<int>(rng() % 40) - 4);
    case 6: return finite ? v * 2 : 0;
    default: return finite ? -v : 0;
  }
}

// The offset must not exceed size, or the remaining length wraps round; offsets taken from
// fieldsOf meet this.
std::size_t readExtentAt(const std::uint8_t* data, std::size_t size, std::size_t offset) {
  ByteReader in(data + offset, size - offset);
  return in.extent();
}

double readValueAt(const std::uint8_t* data, std::size_t size, std::size_t offset) {
  ByteReader in(data + offset, size - offset);
  return in.value();
}

}  // namespace

std::vector<CallField> fieldsOf(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
  std::vector<CallField> fields;
  // With building off, this creates no host arrays and does not touch the input cache.
  Decoder(data, size, limits, &fields, false).call();
  return fields;
}

std::size_t mutateCall(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed,
                       const DecodeLimits& limits) {
  // Forcing the low bit keeps the seed from being 0; an even seed and the odd one after it give
  // the same mutation.
  std::minstd_rand rng(seed | 1u);
  std::vector<std::uint8_t> bytes(data, data + size);
  const int rounds = 1 + static_cast<int>(rng() % 3);
  for (int round = 0; round < rounds; ++round) {
    // Located anew each round, since the previous rewrite may have shifted the bytes or changed
    // how those behind it are parsed.
    const std::vector<CallField> fields = fieldsOf(bytes.data(), bytes.size(), limits);
    if (fields.empty()) break;
    // Pick an input first, then one of its fields, so that a scalar is
    // changed as often as an element of a big image.
    int inputs = 0;
    for (const CallField& f : fields) inputs = std::max(inputs, f.input + 1);
    // Ranges from -1, the call's own counts, to the last input that has a recorded field.
    const int target = static_cast<int>(rng() % static_cast<unsigned>(inputs + 1)) - 1;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].input == target) candidates.push_back(i);
    }
    if (candidates.empty()) continue;
    // Values are most of any input's fields; give the shape fields a fair share.
    std::size_t pick = candidates[rng() % candidates.size()];
    // In one round out of three, roughly, the pick is redrawn among class, rank, extent, fill and
    // count fields.
    if (rng() % 3 == 0) {
      std::vector<std::size_t> shape;
      for (std::size_t i : candidates) {
        if (fields[i].kind != FieldKind::kValue) shape.push_back(i);
      }
      if (!shape.empty()) pick = shape[rng() % shape.size()];
    }
    const CallField& f = fields[pick];
    std::vector<std::uint8_t> replacement;
    switch (f.kind) {
      case FieldKind::kOutputCount: replacement.push_back(static_cast<std::uint8_t>(rng() % (kMaxOutputs + 1))); break;
      case FieldKind::kInputCount: {
        const int n = bytes[f.offset] % (kMaxInputs + 1);
        // An added input is decoded from whatever bytes follow the last array; past the end these
        // are zeros, which give a 0 x 0 double.
        const int next = rng() % 2 ? n + 1 : (n > 0 ? n - 1 : 0);
        replacement.push_back(static_cast<std::uint8_t>(next));
        break;
      }
      case FieldKind::kClass: replacement.push_back(static_cast<std::uint8_t>(rng() % static_cast<int>(FuzzClass::kCount))); break;
      case FieldKind::kRank: replacement.push_back(static_cast<std::uint8_t>(rng() % (kMaxDims - 1))); break;
      case FieldKind::kFill: replacement.push_back(static_cast<std::uint8_t>(rng() % 3)); break;
      case FieldKind::kExtent: {
        const std::size_t e = readExtentAt(bytes.data(), bytes.size(), f.offset);
        static const std::size_t kPicks[] = {0, 1, 2, 3};
        std::size_t next;
        switch (rng() % 4) {
          case 0: next = e + 1; break;
          case 1: next = e > 0 ? e - 1 : 0; break;
          case 2: next = kPicks[rng() % 4]; break;
          default: next = e * 2 + 1; break;
        }
        // Doubling an extent can pass 28 bits, for which appendExtent throws, so it is limited
        // first.
        appendExtent(replacement, std::min<std::size_t>(next, (std::size_t{1} << 28) - 1));
        break;
      }
      case FieldKind::kValue:
        appendValue(replacement, replacementValue(readValueAt(bytes.data(), bytes.size(), f.offset), rng));
        break;
    }
    // Splices the replacement in, as it may be shorter or longer than the old field: an extent
    // going from 31 to 32 grows from one byte to two.
    std::vector<std::uint8_t> next(bytes.begin(), bytes.begin() + static_cast<long>(f.offset));
    next.insert(next.end(), replacement.begin(), replacement.end());
    next.insert(next.end(), bytes.begin() + static_cast<long>(f.offset + f.length), bytes.end());
    // A result that does not fit is dropped and the bytes stay as they were; the round is still
    // used up.
    if (next.size() > maxSize) continue;
    bytes.swap(next);
  }
  std::memcpy(data, bytes.data(), bytes.size());
  return bytes.size();
}

// Writes the extents as given. Those above the limits used for decoding are clamped there, so the
// array read back can be smaller.
void CallWriter::header(FuzzClass c, const std::vector<std::size_t>& dims) {
  if (dims.size() < 2 || dims.size() > static_cast<std::size_t>(kMaxDims)) {
    throw std::invalid_argument("the fuzz format takes 2 to 4 dimensions");
  }
  bytes_.push_back(static_cast<std::uint8_t>(c));
  bytes_.push_back(static_cast<std::uint8_t>(dims.size() - 2));
  for (std::size_t d : dims) appendExtent(bytes_, d);
}

CallWriter& CallWriter::numeric(FuzzClass c, const std::vector<std::size_t>& dims, const std::vector<double>& values) {
  // The decoder takes the count modulo 65536, so a longer list would lose its place in the bytes.
  if (values.size() >= 65536) throw std::invalid_argument("value list too long for the fuzz format");
  header(c, dims);
  // A count of 0 would be read as 1 and swallow the next byte as a value, so an empty list is
  // written as the zero fill.
  if (values.empty()) {
    bytes_.push_back(0);
    return *this;
  }
  bytes_.push_back(1);
  appendVarint(bytes_, values.size());
  for (double v : values) appendValue(bytes_, v);
  return *this;
}

CallWriter& CallWriter::ramp(FuzzClass c, const std::vector<std::size_t>& dims, double start, double step) {
  header(c, dims);
  bytes_.push_back(2);
  appendValue(bytes_, start);
  appendValue(bytes_, step);
  return *this;
}

CallWriter& CallWriter::zeros(FuzzClass c, const std::vector<std::size_t>& dims) {
  header(c, dims);
  bytes_.push_back(0);
  return *this;
}

// Keep count within kMaxCellElements: the decoder clamps it, and the arrays beyond it would then
// be read as the call's next inputs.
CallWriter& CallWriter::cell(std::size_t count) {
  header(FuzzClass::kCell, {1, count});
  return *this;
}

namespace {

FuzzClass fuzzClassOf(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS: return FuzzClass::kDouble;
    case mxINT32_CLASS: return FuzzClass::kInt32;
    case mxUINT8_CLASS: return FuzzClass::kUint8;
    case mxLOGICAL_CLASS: return FuzzClass::kLogical;
    case mxCELL_CLASS: return FuzzClass::kCell;
    case mxINT8_CLASS: return FuzzClass::kInt8;
    case mxSINGLE_CLASS: return FuzzClass::kSingle;
    default: throw std::invalid_argument("the fuzz format has no such class");
  }
}

// Unlike ==, this makes equal NaNs match and keeps 0.0 and -0.0 apart, so compressing a list of
// values loses neither.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Length of the shortest p with v[i] == v[i - p] for every i >= p, bit for
// bit (the prefix function of the sequence).
std::size_t shortestCycle(const std::vector<double>& v) {
  // border[i] is the length of the longest proper prefix of v[0..i] that is also its suffix. For 1
  // 2 1 2 1 the borders are 0 0 1 2 3, so the cycle is 5 - 3 = 2; without repetition the last
  // border is 0 and the cycle is the whole list.
  std::vector<std::size_t> border(v.size(), 0);
  for (std::size_t i = 1; i < v.size(); ++i) {
    std::size_t k = border[i - 1];
    while (k > 0 && !sameBits(v[i], v[k])) k = border[k - 1];
    if (sameBits(v[i], v[k])) ++k;
    border[i] = k;
  }
  return v.empty() ? 0 : v.size() - border.back();
}

}  // namespace

CallWriter& CallWriter::array(const mxArray* a) {
  const std::vector<std::size_t> dims = harness::dimsOf(a);
  const FuzzClass c = fuzzClassOf(mxGetClassID(a));
  const std::size_t n = mxGetNumberOfElements(a);
  if (c == FuzzClass::kCell) {
    header(c, dims);
    for (std::size_t i = 0; i < n; ++i) {
      const mxArray* element = mxGetCell(a, i);
      if (element == nullptr) {
        // An unset cell has no array to copy, yet the format expects one per element, so an empty
        // double stands in for it.
        zeros(FuzzClass::kDouble, {0, 0});
      } else {
        array(element);
      }
    }
    return *this;
  }
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = harness::elementAsDouble(a, i);
  // An array without elements also passes this test, so shortestCycle always gets at least one
  // value here. An array of -0.0 does not, and keeps its signs.
  if (std::all_of(values.begin(), values.end(), [](double v) { return sameBits(v, 0.0); })) return zeros(c, dims);
  // Long arrays fit the format only through this step: numeric throws if the cycle itself has
  // 65536 values or more.
  values.resize(shortestCycle(values));
  return numeric(c, dims, values);
}

std::vector<std::uint8_t> writeCall(int nlhs, const std::vector<const mxArray*>& inputs) {
  CallWriter call(nlhs, static_cast<int>(inputs.size()));
  for (const mxArray* a : inputs) call.array(a);
  return call.bytes();
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The stream buffer iterators hand over raw bytes without skipping whitespace; an empty file
  // gives an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Replaces the content of an existing file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace segfuzz
