// The XMPP parts of the player: from its module, opened at the first call.
#include "xmpp/XmppParts.h"

#include "common/ProgramModule.h"

#include <mutex>

namespace tavimo {

const TXmppParts* XmppParts() {
    static std::once_flag once;
    static const TXmppParts* parts = nullptr;
    std::call_once(once,
                   [] { parts = static_cast<const TXmppParts*>(OpenProgramModule(XmppModuleFile, XmppModuleEntry)); });
    return parts;
}

} // namespace tavimo
