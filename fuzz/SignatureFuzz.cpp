// Bytes as a signature file, and as the statement in a file that a known key signed.

#include <expected>
#include <optional>
#include <string>

#include "fuzz/Target.h"
#include "platform/signing/Ed25519.h"
#include "platform/signing/SignatureFile.h"
#include "platform/signing/TrustFolder.h"
#include "platform/signing/Verification.h"

using namespace platform;

namespace {

// Of this target alone; it signs nothing else.
constexpr std::string_view keyOfTarget = R"(-----BEGIN PRIVATE KEY-----
MC4CAQAwBQYDK2VwBCIEIItvqrON6DT5lI6MlENan9TwjfLNvbO46Z7IIiDEYqeI
-----END PRIVATE KEY-----
)";

struct Keys {
    PrivateKey secret = PrivateKey::fromPem(keyOfTarget).value();
    PublicKey known = secret.publicKey().value();
    TrustedKeys trusted{{known.identifier(), known}};
};

SignatureFile signedFile(const Keys& keys, std::string_view statement) {
    const std::string signature = keys.secret.sign(SignatureFile::signedBytes(statement)).value();
    return {keys.known.identifier(), signature, std::string(statement)};
}

std::optional<SignedStatement> verified(const Keys& keys, std::string_view bytes) {
    Verification verification;
    const bool passed = verification.checkSignature(bytes, keys.trusted);
    fuzz::require(passed == verification.statement().has_value() &&
                      passed != verification.refusal().has_value(),
                  "there is a statement, or the reason why not");
    return verification.statement();
}

} // namespace

void fuzz::run(std::string_view input) {
    static const Keys keys;
    if (verified(keys, input)) {
        const SignatureFile file = SignatureFile::decoded(input).value();
        require(file.signature == signedFile(keys, file.statement).signature,
                "no signature counts but the one that the key makes");
    }
    const auto text = signedFile(keys, input).encoded();
    if (!text)
        return; // too large
    const auto statement = verified(keys, *text);
    require(statement.has_value() == SignedStatement::decoded(input).has_value(),
            "what is signed counts when it can be read");
    const auto again = statement ? statement->encoded() : std::unexpected("");
    if (!again)
        return; // binary lists hold text and dates that XML ones cannot
    require(SignedStatement::decoded(*again).value().encoded() == again,
            "a statement can be written again");
}
