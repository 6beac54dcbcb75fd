#pragma once

// TRANSACTION to the module and its answer, read into identity, sequence number and
// signature; with "Verifikation auf ZEM" the signed data goes back to the module for
// VERIFY SIGNATURE. The exchange traces what it sends and receives; the record's views
// are its writer's (transaction_record.h).

#include "card/apdu_channel.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "core/record.h"
#include "output/qr_payload.h"
#include "protocol/tags.h"
#include "transaction_request.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

// The debug window's part in a cash-out; the window binds these, tests answer them.
struct DebugEditing
{
    bool editTransaction = false; // "Transaktionsmanipulation"
    bool verifyOnModule = false;  // "Verifikation auf ZEM"
    bool editVerify = false;      // "Datensatzmanipulation"
    // Shows the command for editing and waits until it is sent (the edited text comes
    // back) or the window is closed (none: the command goes out unchanged).
    std::function<std::optional<std::string>(const std::string& command)> offerForEdit;
    // Hides the debug window after the verification command was offered.
    std::function<void()> hide;
};

// The module's answer to TRANSACTION, read by position and never past its end.
struct TransactionResponse
{
    std::string tpId;
    std::string tpIdNo;
    std::string seqNoTransaction;
    Bytes signature; // 48 bytes, or empty when the answer was too short
    Bytes debugHash; // optional
};

// Fields of the answer; a response too short for them leaves the rest empty.
TransactionResponse ParseTransactionResponse(const Bytes& response);

// The answer's fields of the transaction record: module identity and number, sequence
// number, signature and the optional debug hash.
std::vector<RecordField> TransactionAnswerFields(const TransactionResponse& response, const LangTable& lang);

// VERIFY SIGNATURE: the verification buffer up to the containers, the CB element of
// the answer, the containers, the 9E element. None when the answer lacks CB or 9E or
// the command would not fit its buffer.
std::optional<Bytes> BuildVerifyCommand(const TransactionRequest& request, const Bytes& response);

enum class SigningOutcome
{
    Failed,   // no signature: the receipt turns orange-red
    Signed,   // signed; not checked on the module
    Verified, // signed and the module confirmed its signature
    VerifyFailed,
};

struct SigningResult
{
    SigningOutcome outcome = SigningOutcome::Failed;
    // The answer's data when the module answered TRANSACTION with 90 00, and what was read from it.
    std::optional<Bytes> answer;
    TransactionResponse response;
    // Why the TRANSACTION got no answer at all (the reader's reason), else empty.
    std::string failure;
};

class SigningExchange
{
public:
    SigningExchange(ApduChannel& channel, const LangTable& lang, FunkMonSink& monitor);
    SigningExchange(const SigningExchange&) = delete;
    SigningExchange& operator=(const SigningExchange&) = delete;

    // Sends the built request, and with "Verifikation auf ZEM" the signed data back.
    SigningResult SendTransaction(const TransactionRequest& request, const DebugEditing& debug);

private:
    SigningResult Exchange(const TransactionRequest& request, const DebugEditing& debug);
    void Failure();

    ApduChannel& m_channel;
    const LangTable& m_lang;
    FunkMonSink& m_monitor;
};

} // namespace kasse
