// The XMPP parts of the player: from its module, opened at the first call.
#include "xmpp/XmppParts.h"

#include "common/ProgramModule.h"

namespace tavimo {

const TXmppParts* XmppParts() {
    // Opened once; a caller while another opens it waits for the same answer.
    static const auto* const parts = static_cast<const TXmppParts*>(OpenProgramModule(XmppModuleFile, XmppModuleEntry));
    return parts;
}

} // namespace tavimo
