// The link's texts. They stay in the player itself (not in the XMPP module):
// the windows show them before the module is opened, or when it cannot be.
#include "xmpp/uXmppLink.h"

#include <cstring>

namespace tavimo {

std::string XmppFailureText(TXmppFailure failure) {
    switch (failure) {
    case TXmppFailure::None:
        return "连接成功。";
    case TXmppFailure::WrongPassword:
        return "账号或密码不对，服务器拒绝了登录。";
    case TXmppFailure::Unreachable:
        return "连不上服务器，请检查服务器地址、端口和网络。";
    case TXmppFailure::Untrusted:
        return "服务器的证书不受信任，连接已取消。";
    case TXmppFailure::CaFileUnreadable:
        return "设置中的CA证书文件无法读取。";
    case TXmppFailure::Lost:
        return "与服务器的连接断开了。";
    case TXmppFailure::Other:
        break;
    }
    return "连接失败。";
}

std::string XmppListeningStatus(const TListening& song) {
    return std::string(XmppListeningPrefix) + song.Artists + " - " + song.Title;
}

std::string ShareTextLink(const std::string& text) {
    std::string rest = text;
    while (!rest.empty() && std::strchr(" \t\r\n", rest.back())) rest.pop_back();
    const auto lineEnd = rest.find_last_of('\n');
    std::string line = lineEnd == std::string::npos ? rest : rest.substr(lineEnd + 1);
    while (!line.empty() && std::strchr(" \t", line.front())) line.erase(0, 1);
    const bool web = line.rfind("http://", 0) == 0 || line.rfind("https://", 0) == 0;
    return web && line.find_first_of(" \t\r") == std::string::npos ? line : std::string();
}

} // namespace tavimo
