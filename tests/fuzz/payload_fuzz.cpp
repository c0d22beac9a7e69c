// The payload reader over arbitrary text: the project's JSON reader, the shape
// rule, the compact writer, and the non-building skipper and the one-pass scan,
// which must agree with the reader on every text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "common/json_read.hpp"
#include "common/json_scan.hpp"
#include "common/json_write.hpp"
#include "common/secret.hpp"
#include "vault/session.hpp"

namespace {

// The reader's verdict by building or by skipping: its fault, or where the value ended.
std::string verdict(std::string_view text, bool build) {
  try {
    kelvo::detail::JsonReader r(text);
    if (build) {
      nlohmann::json j;
      kelvo::JsonWiper w(j);
      r.read_into(j, 0);
    } else {
      r.skip_value(0);
    }
    r.fail("end");
  } catch (const kelvo::detail::JsonFault& f) {
    return f.text;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string built = verdict(text, true), skipped = verdict(text, false);
  FUZZ_CHECK(built == skipped, "built: %s\nskipped: %s", built.c_str(), skipped.c_str());

  // The one pass an unlock and a save take instead of a tree: the same verdict,
  // and what it says of the text holds for the tree.
  const auto scan = kelvo::scan_json(text);
  auto value = kelvo::parse_json(text);
  FUZZ_CHECK(scan.ok() == value.ok(), "scan: %s\nparse: %s", scan.ok() ? "ok" : scan.error().c_str(),
             value.ok() ? "ok" : value.error().c_str());
  if (!value) return 0;
  kelvo::JsonWiper wipe(*value);
  const bool shaped = kelvo::vault::validate_payload_shape(*value).ok();
  FUZZ_CHECK(scan->payload_shape == shaped, "scan says shape %d, the tree %d", scan->payload_shape, shaped);

  // The writer's text reads back to the same value and is its own fixed point.
  kelvo::SecretBytes out;
  auto written = kelvo::write_json(*value, out);
  FUZZ_CHECK(written.ok(), "%s", written.error().c_str());
  auto back = kelvo::parse_json(out.view());
  FUZZ_CHECK(back.ok(), "%s", back.error().c_str());
  kelvo::JsonWiper wipe_back(*back);
  FUZZ_CHECK(*back == *value, "round trip changed the value");
  FUZZ_CHECK(!scan->canonical || out.view() == text, "canonical by the scan, not by the writer");
  kelvo::SecretBytes twice;
  FUZZ_CHECK(kelvo::write_json(*back, twice).ok() && twice.view() == out.view(), "not a fixed point");
  return 0;
}
