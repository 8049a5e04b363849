#include "shell/uSkypeLoginThread.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiThread.h"
#include "service/ServiceRequest.h"
#include "store/P2PDB.h"

namespace tavimo {

TLoginOutcome ApplyLoginAnswer(TSession& session, const TLoginAnswer& answer) {
    TLoginOutcome outcome;
    if (answer.Failed) {
        outcome.Messages.push_back(ServiceUnreachableText);
        return outcome;
    }
    // The service's own refusals show its text; a refusal whose text is
    // "ok" still counts as success below and may show a second box.
    if (answer.Code == "202" || answer.Code == "125")
        outcome.Messages.push_back(answer.Message.empty() ? "帐号或密码错误" : answer.Message);
    if (answer.Code != "200" && AsciiLower(answer.Message) != "ok") {
        if (outcome.Messages.empty()) outcome.Messages.push_back(ServiceUnreachableText);
        return outcome;
    }
    outcome.Success = true;
    session.SignedInUserId = Trim(answer.AccountId);
    if (P2PDBHelper) P2PDBHelper->ResetAfterLogin();
    if (session.SignedInUserId.empty()) {
        outcome.Messages.push_back(ServiceUnreachableText);
        return outcome;
    }
    outcome.Close = true;
    return outcome;
}

TSkypeLoginThread::TSkypeLoginThread(std::string address, TCompletion completion)
    : FStopped(std::make_shared<std::atomic<bool>>(false)) {
    FThread = std::thread([address = std::move(address), completion = std::move(completion), stopped = FStopped] {
        THttpStopScope stop([stopped] { return stopped->load(); });
        std::string body;
        // The address carries the password: it is never logged.
        HttpGet(address, body);
        if (stopped->load()) return;
        TLoginAnswer answer = ReadLoginAnswer(body);
        RunOnUiThread([completion, answer] { completion(answer); });
    });
}

TSkypeLoginThread::~TSkypeLoginThread() {
    // A window that closes does not wait for a slow service.
    FStopped->store(true);
    if (FThread.joinable()) FThread.join();
}

} // namespace tavimo
