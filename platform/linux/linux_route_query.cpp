/*
 * Asks the kernel, over a blocking rtnetlink socket, how a packet to one address would leave the
 * machine. pathTo() sends RTM_GETROUTE for that address and takes the output interface index from
 * the reply. It then sends RTM_GETLINK for that interface and reads its name, flags and link kind;
 * any missing piece gives nullopt. exchange() does each request and reply, tagging requests with
 * an increasing sequence number and returning the first kernel message that carries it.
 * isCellular() classifies the interface from the link details.
 */
#include "platform/linux/linux_route_query.h"

#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw {

namespace {

// NLMSG_OK, without comparing the kernel's unsigned length with a signed one.
bool messageFits(const nlmsghdr* message, int remaining)
{
    // The header's length is read only after remaining is known to cover the header.
    return remaining >= static_cast<int>(sizeof(nlmsghdr)) && message->nlmsg_len >= sizeof(nlmsghdr)
        && message->nlmsg_len <= static_cast<unsigned>(remaining);
}

constexpr std::size_t kReceiveBytes = 32768;

void addAttribute(nlmsghdr* header, unsigned short type, const void* data, std::size_t length)
{
    // The attribute goes at the aligned end of the message, and nlmsg_len grows to include it. The
    // caller must leave room: an IPv6 destination needs RTA_LENGTH(16) = 20 of the 64 spare bytes.
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(header) + NLMSG_ALIGN(header->nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), data, length);
    header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// Walks the attributes after a fixed header of the given size.
template<typename Visit> void forEachAttribute(const nlmsghdr* header, std::size_t fixedSize, Visit visit)
{
    const std::size_t offset = NLMSG_LENGTH(fixedSize);
    // A message too short for its fixed part has no attributes to visit.
    if (header->nlmsg_len < offset)
        return;
    int remaining = static_cast<int>(header->nlmsg_len - NLMSG_ALIGN(offset));
    auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(header) + NLMSG_ALIGN(offset));
    // RTA_OK stops at an attribute that claims more bytes than remain.
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining))
        visit(attribute);
}

std::string attributeText(const rtattr* attribute)
{
    const char* data = static_cast<const char*>(RTA_DATA(attribute));
    const std::size_t length = RTA_PAYLOAD(attribute);
    // The text stops at the first zero or at the payload's end, so an unterminated name stays
    // within the attribute.
    return std::string(data, strnlen(data, length));
}

} // namespace

std::unique_ptr<RouteQuery> RouteQuery::create()
{
    // Blocking, unlike the monitor's event socket, so each reply is waited for up to the receive
    // timeout.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return nullptr;
    // The kernel answers at once; the time limit only guards against a reply that never comes.
    timeval limit { 2, 0 };
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    // Binding with nl_pid 0 lets the kernel choose the port id.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<RouteQuery>(new RouteQuery(fd));
}

RouteQuery::~RouteQuery()
{
    ::close(m_fd);
}

std::optional<std::string> RouteQuery::exchange(void* request, unsigned length)
{
    auto* header = static_cast<nlmsghdr*>(request);
    // Every request gets a new sequence number, and only replies carrying it are accepted.
    header->nlmsg_seq = ++m_sequence;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    // A zeroed sockaddr_nl addresses the kernel, port 0.
    if (::sendto(m_fd, request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != static_cast<ssize_t>(length))
        return std::nullopt;
    std::string buffer(kReceiveBytes, '\0');
    for (;;) {
        sockaddr_nl sender {};
        socklen_t senderLength = sizeof sender;
        const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        // Interrupted reads are retried. A timeout or error ends the exchange with nullopt.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        // Messages from anything but the kernel are ignored.
        if (sender.nl_pid != 0)
            continue;
        int remaining = static_cast<int>(got);
        for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer.data()); messageFits(reply, remaining); reply = NLMSG_NEXT(reply, remaining)) {
            // Late answers to earlier requests that timed out are skipped.
            if (reply->nlmsg_seq != m_sequence)
                continue;
            // No acknowledgement is requested, so an error message or an end of dump means there
            // is no answer.
            if (reply->nlmsg_type == NLMSG_ERROR || reply->nlmsg_type == NLMSG_DONE)
                return std::nullopt;
            // Only the first matching message is copied out; the rest of the datagram is
            // discarded.
            return std::string(reinterpret_cast<const char*>(reply), reply->nlmsg_len);
        }
    }
}

std::optional<NetworkPath> RouteQuery::pathTo(const sockaddr_storage& address)
{
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.route.rtm_family = static_cast<unsigned char>(address.ss_family);
    if (address.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        // A prefix length of the whole address asks for the route to this single host.
        request.route.rtm_dst_len = 32;
        addAttribute(&request.header, RTA_DST, &ipv4.sin_addr, sizeof ipv4.sin_addr);
    } else if (address.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        request.route.rtm_dst_len = 128;
        addAttribute(&request.header, RTA_DST, &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
    } else {
        return std::nullopt;
    }

    auto routeReply = exchange(&request, request.header.nlmsg_len);
    if (!routeReply)
        return std::nullopt;
    const auto* route = reinterpret_cast<const nlmsghdr*>(routeReply->data());
    if (route->nlmsg_type != RTM_NEWROUTE || route->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return std::nullopt;
    const auto* routeMessage = static_cast<const rtmsg*>(NLMSG_DATA(route));
    // Only unicast and local routes count. Blackhole, unreachable and prohibit routes mean no
    // path.
    if (routeMessage->rtm_type != RTN_UNICAST && routeMessage->rtm_type != RTN_LOCAL)
        return std::nullopt;
    int interfaceIndex = 0;
    forEachAttribute(route, sizeof(rtmsg), [&](const rtattr* attribute) {
        // RTA_OIF carries the output interface index; a shorter payload is ignored.
        if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int))
            std::memcpy(&interfaceIndex, RTA_DATA(attribute), sizeof(int));
    });
    // A route with no output interface gives no path.
    if (interfaceIndex <= 0)
        return std::nullopt;

    struct {
        nlmsghdr header;
        ifinfomsg link;
    } linkRequest {};
    linkRequest.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    linkRequest.header.nlmsg_type = RTM_GETLINK;
    linkRequest.header.nlmsg_flags = NLM_F_REQUEST;
    linkRequest.link.ifi_family = AF_UNSPEC;
    linkRequest.link.ifi_index = interfaceIndex;
    auto linkReply = exchange(&linkRequest, linkRequest.header.nlmsg_len);
    if (!linkReply)
        return std::nullopt;
    const auto* link = reinterpret_cast<const nlmsghdr*>(linkReply->data());
    if (link->nlmsg_type != RTM_NEWLINK || link->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return std::nullopt;
    const auto* linkMessage = static_cast<const ifinfomsg*>(NLMSG_DATA(link));
    // The link must be both administratively up and running.
    if (!(linkMessage->ifi_flags & IFF_UP) || !(linkMessage->ifi_flags & IFF_RUNNING))
        return std::nullopt;
    NetworkPath path;
    std::string kind;
    forEachAttribute(link, sizeof(ifinfomsg), [&](const rtattr* attribute) {
        if (attribute->rta_type == IFLA_IFNAME) {
            path.interfaceName = attributeText(attribute);
        } else if (attribute->rta_type == IFLA_LINKINFO) {
            // IFLA_LINKINFO holds nested attributes; only the link kind is taken from them.
            int remaining = static_cast<int>(RTA_PAYLOAD(attribute));
            for (auto* info = static_cast<const rtattr*>(RTA_DATA(attribute)); RTA_OK(info, remaining); info = RTA_NEXT(info, remaining)) {
                if (info->rta_type == IFLA_INFO_KIND)
                    kind = attributeText(info);
            }
        }
    });
    path.cellular = isCellular(path.interfaceName, linkMessage->ifi_type, kind);
    return path;
}

bool RouteQuery::isCellular(const std::string& name, unsigned short hardwareType, const std::string& kind)
{
    // Any one test is enough. rfind at position 0 is a prefix test, so "wwan0" is cellular. A
    // raw-IP hardware type counts too, as does a link kind of "wwan" or "rmnet". "eth0" of
    // Ethernet type with no kind is not cellular.
    return name.rfind("wwan", 0) == 0 || hardwareType == ARPHRD_RAWIP || kind == "wwan" || kind == "rmnet";
}

} // namespace tw
