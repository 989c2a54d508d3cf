// A link that a failed call left to be drained, found closed by the drain:
// the next call connects again before its request goes out, instead of
// sending it on the dead link.
#include <cerrno>
#include <string>
#include <vector>

#include "lib_test_support.h"

namespace tqtest
{
namespace
{

// The first read's answer comes 0.7 s late, past the time-out, and the
// controller closes the connection right after it. The second read drains
// that answer, finds the link closed, connects again and is answered on the
// new connection.
TEST(DrainOfALink, ALinkFoundClosedWhileDrainedIsConnectedAgainFirst)
{
    Simulator sim({"--hold-reply", "1:700", "--close-after", "1", "--set", "D1=4711"});
    ASSERT_NE(sim.port(), 0);
    const int cid = OpenTcpUnit1(sim.port());
    uint16_t word = 0;
    errno = 0;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_ERR_COMM_IO);
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_TRUE(sim.WaitForEvent("close conn=1")) << "the late answer and the close";

    EXPECT_EQ(TQ_ReadWord_D(cid, 1, 1, &word), RC_OK);
    EXPECT_EQ(word, 4711);
    const std::vector<Request> sent = sim.TakeRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address, 0);
    EXPECT_EQ(sent[0].conn, 1);
    EXPECT_EQ(sent[1].address, 1);
    EXPECT_EQ(sent[1].conn, 2) << "sent on a new connection";
    TQ_CloseComm(cid);
}

} // namespace
} // namespace tqtest
