// One kernel a pair of forms, made from one template: each sample loaded into a working value (a
// left-justified 32-bit integer, a float or a double), converted, stored; a copy where the forms
// match. A block changed in place is walked through one pointer, which the compiler vectorises.
#include "formats/SampleForms.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "formats/G711.h"

namespace audioprocs::codec {

namespace {

// Converts blocks of samples between the fourteen forms through a table of kernels built at
// compile time, one entry for each pair. exact() decides which pairs get a kernel; the others are
// null, and formKernel() only looks the entry up. A kernel takes each sample through load(),
// converted() and store(), whose branches are settled at compile time from the Facts table.
// formOf() links a file's layout to this table. The order of Form's values ties everything
// together, since they index both Facts and Kernels; nothing here changes at run time.
constexpr bool NativeLittle = std::endian::native == std::endian::little;

// Both G.711 laws share one kind; load() tells them apart by the form itself.
enum class Kind : std::uint8_t { Int, Float32, Float64, G711 };

struct FormFacts {
  Kind kind;
  std::uint8_t bytes;
  // Without effect on one-byte forms.
  bool little;
  bool unsignedPcm;
};

// The rows must stand in the order of Form, as factsOf() indexes by its value. A row left out at
// the end would still compile, as an integer form of 0 bytes.
constexpr std::array<FormFacts, FormCount> Facts{{
    {Kind::Int, 1, true, true},        // U8
    {Kind::Int, 1, true, false},       // S8
    {Kind::Int, 2, true, false},       // S16Little
    {Kind::Int, 2, false, false},      // S16Big
    {Kind::Int, 3, true, false},       // S24Little
    {Kind::Int, 3, false, false},      // S24Big
    {Kind::Int, 4, true, false},       // S32Little
    {Kind::Int, 4, false, false},      // S32Big
    {Kind::Float32, 4, true, false},   // F32Little
    {Kind::Float32, 4, false, false},  // F32Big
    {Kind::Float64, 8, true, false},   // F64Little
    {Kind::Float64, 8, false, false},  // F64Big
    {Kind::G711, 1, true, false},      // MuLaw
    {Kind::G711, 1, true, false},      // ALaw
}};

constexpr FormFacts factsOf(Form form) {
  return Facts[static_cast<std::size_t>(form)];
}

// The bits of a sample's value: what a target must hold for the pass to be exact.
constexpr unsigned precisionOf(Form form) {
  // A G.711 code is one byte but expands to a 16-bit value, so it may go to S16 and wider but not
  // to S8.
  return factsOf(form).kind == Kind::G711 ? 16u : 8u * factsOf(form).bytes;
}

// G.711 falls to the 32-bit integer here, as its codes are expanded on loading.
template <Form F>
using ValueOf =
    std::conditional_t<factsOf(F).kind == Kind::Float32, float,
                       std::conditional_t<factsOf(F).kind == Kind::Float64, double, std::int32_t>>;

template <typename Word>
inline Word loadWord(const std::uint8_t* at, bool little) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  // Only one of the three swaps is compiled for a word type. Three-byte samples do not come
  // through here.
  if (little != NativeLittle) {
    if constexpr (sizeof(Word) == 2) word = __builtin_bswap16(word);
    if constexpr (sizeof(Word) == 4) word = __builtin_bswap32(word);
    if constexpr (sizeof(Word) == 8) word = __builtin_bswap64(word);
  }
  return word;
}

template <typename Word>
inline void storeWord(std::uint8_t* at, Word word, bool little) {
  if (little != NativeLittle) {
    if constexpr (sizeof(Word) == 2) word = __builtin_bswap16(word);
    if constexpr (sizeof(Word) == 4) word = __builtin_bswap32(word);
    if constexpr (sizeof(Word) == 8) word = __builtin_bswap64(word);
  }
  std::memcpy(at, &word, sizeof word);
}

template <Form F>
inline ValueOf<F> load(const std::uint8_t* at) {
  constexpr FormFacts f = factsOf(F);
  if constexpr (F == Form::MuLaw) {
    return std::int32_t{g711::MuLawToLinear[*at]} * 65536;
  } else if constexpr (F == Form::ALaw) {
    return std::int32_t{g711::ALawToLinear[*at]} * 65536;
  } else if constexpr (f.kind == Kind::Float32) {
    return std::bit_cast<float>(loadWord<std::uint32_t>(at, f.little));
  } else if constexpr (f.kind == Kind::Float64) {
    return std::bit_cast<double>(loadWord<std::uint64_t>(at, f.little));
  } else {
    std::uint32_t v = 0;
    if constexpr (f.bytes == 1) {
      v = std::uint32_t{*at} << 24;
    } else if constexpr (f.bytes == 2) {
      v = std::uint32_t{loadWord<std::uint16_t>(at, f.little)} << 16;
    } else if constexpr (f.bytes == 3) {
      // Put together byte by byte, since a four-byte load would read past the last sample. The
      // little-endian bytes 56 34 12 become 0x12345600.
      v = f.little ? (std::uint32_t{at[2]} << 24) | (std::uint32_t{at[1]} << 16) |
                         (std::uint32_t{at[0]} << 8)
                   : (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
                         (std::uint32_t{at[2]} << 8);
    } else {
      v = loadWord<std::uint32_t>(at, f.little);
    }
    // Offset binary to signed: the byte 0x80 is silence and becomes 0.
    if constexpr (f.unsignedPcm) v ^= 0x80000000u;
    return static_cast<std::int32_t>(v);
  }
}

// The inverse of load(). It has no branch for compression to G.711, so exact() must go on refusing
// those targets.
template <Form T>
inline void store(std::uint8_t* at, ValueOf<T> value) {
  constexpr FormFacts f = factsOf(T);
  if constexpr (f.kind == Kind::Float32) {
    storeWord(at, std::bit_cast<std::uint32_t>(value), f.little);
  } else if constexpr (f.kind == Kind::Float64) {
    storeWord(at, std::bit_cast<std::uint64_t>(value), f.little);
  } else {
    // Only the top bytes are stored; exact() has made sure that the bits below them are zero. A
    // 16-bit 0x1234 arrives as 0x12340000 and leaves as the S24Little bytes 00 34 12.
    auto v = static_cast<std::uint32_t>(value);
    if constexpr (f.unsignedPcm) v ^= 0x80000000u;
    if constexpr (f.bytes == 1) {
      *at = static_cast<std::uint8_t>(v >> 24);
    } else if constexpr (f.bytes == 2) {
      storeWord(at, static_cast<std::uint16_t>(v >> 16), f.little);
    } else if constexpr (f.bytes == 3) {
      at[f.little ? 2 : 0] = static_cast<std::uint8_t>(v >> 24);
      at[1] = static_cast<std::uint8_t>(v >> 16);
      at[f.little ? 0 : 2] = static_cast<std::uint8_t>(v >> 8);
    } else {
      storeWord(at, v, f.little);
    }
  }
}

// A float through a double and back: a signalling NaN becomes quiet, everything else stays.
inline float quieted(float x) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  // True for quiet NaNs as well, whose quiet bit is already set, so setting it again changes
  // nothing. 0x7F800001 becomes 0x7FC00001; infinity has an empty fraction and stays.
  const bool signalling = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
  bits |= signalling ? 0x00400000u : 0u;
  return std::bit_cast<float>(bits);
}

template <typename To, typename From>
inline To converted(From v) {
  // 2 to the power 31, the full scale of a left-justified sample: -2147483648 becomes -1.0 and
  // 1073741824 becomes 0.5. Dividing a double by a power of two loses nothing here, so a float
  // target is rounded at most once, in the cast.
  constexpr double IntScale = 2147483648.0;
  if constexpr (std::is_same_v<From, std::int32_t> && std::is_same_v<To, std::int32_t>)
    return v;
  else if constexpr (std::is_same_v<From, std::int32_t>)
    return static_cast<To>(static_cast<double>(v) / IntScale);
  else if constexpr (std::is_same_v<From, float> && std::is_same_v<To, float>)
    return quieted(v);
  else
    return static_cast<To>(v);
}

// An integer target is judged by width: S16 to S24 passes with 24 >= 16, S24 to S16 does not.
// Floats to integers would need rounding and clipping, and G.711 is refused as a target even from
// itself.
template <Form F, Form T>
constexpr bool exact() {
  constexpr FormFacts from = factsOf(F);
  constexpr FormFacts to = factsOf(T);
  if (to.kind == Kind::G711) return false;
  if (to.kind == Kind::Int)
    return from.kind != Kind::Float32 && from.kind != Kind::Float64 &&
           8u * to.bytes >= precisionOf(F);
  return true;
}

template <Form F, Form T>
void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  constexpr std::size_t InBytes = factsOf(F).bytes;
  constexpr std::size_t OutBytes = factsOf(T).bytes;
  // The 32-bit floats are kept out of the plain copy so that converted() can quiet their NaNs;
  // 64-bit floats are copied bit for bit. In place, a matching form needs no work at all.
  if constexpr (F == T && F != Form::F32Little && F != Form::F32Big) {
    if (in != out) std::memcpy(out, in, count * InBytes);
  } else if constexpr (InBytes == OutBytes) {
    // One pointer when in place: each sample is read and written where it is.
    if (in == out) {
      for (std::size_t i = 0; i < count; ++i)
        store<T>(out + i * OutBytes, converted<ValueOf<T>>(load<F>(out + i * InBytes)));
      return;
    }
    for (std::size_t i = 0; i < count; ++i)
      store<T>(out + i * OutBytes, converted<ValueOf<T>>(load<F>(in + i * InBytes)));
  } else {
    // Going forward is what allows a narrower target in place: from F64 to F32, sample 1 is read
    // at bytes 8 to 15 and written at 4 to 7, behind all input still to come. A wider target would
    // overwrite unread samples.
    for (std::size_t i = 0; i < count; ++i)
      store<T>(out + i * OutBytes, converted<ValueOf<T>>(load<F>(in + i * InBytes)));
  }
}

template <std::size_t From, std::size_t To>
constexpr FormKernel kernelOf() {
  constexpr auto F = static_cast<Form>(From);
  constexpr auto T = static_cast<Form>(To);
  // The if constexpr keeps convert() from being compiled for refused pairs, for which store() may
  // have no proper branch.
  if constexpr (exact<F, T>())
    return &convert<F, T>;
  else
    return nullptr;
}

// One row of the table: a fixed source form, with one entry for each target.
template <std::size_t From, std::size_t... To>
constexpr std::array<FormKernel, FormCount> rowOf(std::index_sequence<To...>) {
  return {kernelOf<From, To>()...};
}

template <std::size_t... From>
constexpr std::array<std::array<FormKernel, FormCount>, FormCount> tableOf(
    std::index_sequence<From...>) {
  return {rowOf<From>(std::make_index_sequence<FormCount>{})...};
}

constexpr auto Kernels = tableOf(std::make_index_sequence<FormCount>{});

}  // namespace

// The stored width, so 1 for G.711, where precisionOf() says 16.
std::size_t formBytes(Form form) {
  return factsOf(form).bytes;
}

std::optional<Form> formOf(const SampleLayout& layout) {
  if (layout.planar || layout.fibonacci || layout.blockBytes != 0) return std::nullopt;
  const bool little = layout.order == ByteOrder::Little;
  switch (layout.encoding) {
    case Encoding::Float32:
      return little ? Form::F32Little : Form::F32Big;
    case Encoding::Float64:
      return little ? Form::F64Little : Form::F64Big;
    case Encoding::MuLaw:
      return Form::MuLaw;
    case Encoding::ALaw:
      return Form::ALaw;
    default:
      break;
  }
  // Floats and G.711 are settled above; this turns away encodings whose samples depend on one
  // another before the container width is read as that of linear PCM.
  if (!isStateless(layout.encoding)) return std::nullopt;
  if (layout.containerBytes == 1) return layout.unsignedPcm ? Form::U8 : Form::S8;
  // Must follow the one-byte case, as U8 is the only unsigned form.
  if (layout.unsignedPcm) return std::nullopt;
  switch (layout.containerBytes) {
    case 2:
      return little ? Form::S16Little : Form::S16Big;
    case 3:
      return little ? Form::S24Little : Form::S24Big;
    case 4:
      return little ? Form::S32Little : Form::S32Big;
    default:
      return std::nullopt;
  }
}

// Any number of bits other than 8 gives the 16-bit form.
Form hostFormOf(unsigned bits) {
  return bits == 8 ? Form::U8 : Form::S16Little;
}

// The row is the source and the column the target. Callers must test for null before calling the
// result.
FormKernel formKernel(Form from, Form to) {
  return Kernels[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
}

}  // namespace audioprocs::codec
