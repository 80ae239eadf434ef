// Debian's version ordering must agree with dpkg's own, which is what devices and repositories use.
#include "service/debian_version.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tw::service {
namespace {

// dpkg --compare-versions a OP b, run directly (no shell to quote for).
bool dpkgSays(const std::string& a, const char* op, const std::string& b)
{
    const pid_t child = fork();
    if (child == 0) {
        execlp("dpkg", "dpkg", "--compare-versions", a.c_str(), op, b.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "dpkg failed on " << a << " " << op << " " << b;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int dpkgOrder(const std::string& a, const std::string& b)
{
    if (dpkgSays(a, "lt", b))
        return -1;
    return dpkgSays(a, "gt", b) ? 1 : 0;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

struct Case {
    const char* a;
    const char* b;
    int expected;
};

TEST(DebianVersionTest, OrdersAsDpkgDoes)
{
    const Case cases[] = {
        { "1.0", "1.0", 0 },
        { "1.0", "1.1", -1 },
        { "1.10", "1.9", 1 },          // digit runs compare as numbers
        { "1.001", "1.1", 0 },         // leading zeros do not count
        { "1:0.1", "2.0", 1 },         // an epoch outweighs everything after it
        { "0:1.0", "1.0", 0 },         // epoch 0 is the same as none
        { "2:1.0", "10:0.1", -1 },
        { "1.0~rc1", "1.0", -1 },      // a tilde sorts before the end of the text
        { "1.0~~", "1.0~", -1 },
        { "1.0~rc1", "1.0~rc2", -1 },
        { "1.0-1", "1.0-2", -1 },      // revisions
        { "1.0-1", "1.0", 1 },
        { "1.0-0", "1.0", 0 },         // an absent revision is revision 0
        { "1.0-10", "1.0-9", 1 },
        { "1.0-1-2", "1.0-1-10", -1 }, // the last hyphen starts the revision
        { "1.0a", "1.0", 1 },          // letters after the end sort after it
        { "1.0a", "1.0+", -1 },        // letters sort before other characters
        { "1.0+", "1.0.", -1 },
        { "1.0a", "1.0A", 1 },         // ASCII order among letters
        { "1a", "1.1", -1 },
        { "a", "1", 1 },               // non-digits first: a letter against nothing
        { "1.2.3", "1.2.3.0", -1 },
        { "1.0+git20200101", "1.0+git20191231", 1 },
        { "1.0-beta", "1.0-alpha", 1 },
        { "0.9.9~beta", "0.9.9~alpha", 1 },
        { "1.0.0-1ubuntu1", "1.0.0-1", 1 },
        { "3.4.5-2+deb12u1", "3.4.5-2", 1 },
        { "2.0", "2.0~beta1~dev", 1 },
        { "1:1.0~rc1-1", "1:1.0-1", -1 },
        { "1.0", "01.0", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int ours = sign(compareDebianVersions(c.a, c.b));
        EXPECT_EQ(ours, c.expected);
        EXPECT_EQ(ours, dpkgOrder(c.a, c.b));
        EXPECT_EQ(sign(compareDebianVersions(c.b, c.a)), -ours);
    }
}

} // namespace
} // namespace tw::service
