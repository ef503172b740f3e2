// Domain to ASCII: UTS #46 processing through ICU, with the options the URL
// Standard fixes (CheckBidi, CheckJoiners and nontransitional processing on;
// CheckHyphens, VerifyDnsLength and UseSTD3ASCIIRules off).
#include <unicode/uidna.h>

#include <climits>
#include <string>

#include "platform/url/encoding.h"
#include "platform/url/host.h"

namespace zelk::url::detail {
namespace {

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// One handle for the whole process: opening it loads ICU's data, and ICU
// allows concurrent use of a UTS #46 object from any thread.
const UIDNA* uts46() {
  static const UIDNA* const handle = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return handle;
}

// ICU always reports these; they belong to CheckHyphens and VerifyDnsLength,
// which the URL Standard turns off.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool uts46_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX) return false;
  out.resize(domain.size() + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return false;
    out.resize(static_cast<size_t>(length));
    return true;
  }
  return false;
}

}  // namespace

Expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  // ASCII without an "xn--" label comes out of UTS #46 only lower-cased, so
  // ICU is asked only about the rest.
  bool needs_idna = false;
  for (unsigned char c : domain) needs_idna = needs_idna || c >= 0x80;
  for (size_t start = 0; !needs_idna && start <= domain.size(); ++start) {
    needs_idna = starts_with_xn(domain.substr(start));
    start = std::min(domain.find('.', start), domain.size());
  }
  std::string result;
  if (!needs_idna) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else if (!uts46_to_ascii(domain, result)) {
    return fail(ParseError::InvalidInternationalDomainName);
  }
  // An empty result is the standard's domain-to-ASCII failure, whose nearest
  // text is the international-domain one.
  if (result.empty()) return fail(ParseError::InvalidInternationalDomainName);
  for (unsigned char c : result)
    if (is_forbidden_domain_code_point(c)) return fail(ParseError::InvalidDomainCharacter);
  return result;
}

}  // namespace zelk::url::detail
