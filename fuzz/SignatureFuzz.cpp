// Bytes as a signature file, and as the statement in a file that a known key signed.

#include <string>

#include "fuzz/Target.h"
#include "platform/signing/Ed25519.h"
#include "platform/signing/SignatureFile.h"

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
};

SignatureFile signedFile(const Keys& keys, std::string_view statement) {
    const std::string signature = keys.secret.sign(SignatureFile::signedBytes(statement)).value();
    return {keys.known.identifier(), signature, std::string(statement)};
}

void readStatement(std::string_view bytes) {
    const auto statement = SignedStatement::decoded(bytes);
    const auto text = statement ? statement->encoded() : std::unexpected(statement.error());
    if (!text)
        return; // binary lists hold text and dates that XML ones cannot
    const auto again = SignedStatement::decoded(*text);
    fuzz::require(again && again->encoded().value() == *text, "a statement can be written again");
}

bool isGenuine(const Keys& keys, const SignatureFile& file) {
    return keys.known.verifies(SignatureFile::signedBytes(file.statement), file.signature);
}

void readFile(const Keys& keys, std::string_view bytes) {
    const auto file = SignatureFile::decoded(bytes);
    if (!file)
        return;
    const SignatureFile own = signedFile(keys, file->statement);
    fuzz::require(isGenuine(keys, *file) == (file->signature == own.signature),
                  "no signature verifies but the one that the key makes");
    readStatement(file->statement);
}

} // namespace

void fuzz::run(std::string_view input) {
    static const Keys keys;
    readFile(keys, input);
    const auto text = signedFile(keys, input).encoded();
    if (!text)
        return; // too large
    const auto file = SignatureFile::decoded(*text);
    require(file && isGenuine(keys, *file) && file->statement == input,
            "a statement comes out as it was put in");
    readStatement(file->statement);
}
