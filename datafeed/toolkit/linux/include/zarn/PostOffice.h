#ifndef ZARN_POSTOFFICE_H
#define ZARN_POSTOFFICE_H

#include <zarn/detail/export.h>
#include <zarn/sys/networking.h>

#include <string>

// The post office: a host-local publish/subscribe bus.  Every process on the
// host that takes part owns one UDP socket joined to one multicast group on
// the loopback interface (time-to-live 0), so a posted message reaches every
// participant on the host and never leaves it.  A process names itself,
// subscribes subject patterns, posts to other processes (or to itself) and
// answers what it receives.
//
// Threads: one detached reader thread per process, started by the subscribe
// or post that opens the bus socket.  Deliveries to a subscription made with
// mtsafe true run on a short-lived detached thread each, without any lock;
// the others wait until the application calls dispatch() and run there.
//
// Locking: every operation holds zarn_global_lock_r (recursive, shared with
// the statistics registry) for its whole run, except that set_listen_address
// and shutdown let go of it while they give the woken reader 50 ms (a caller
// that holds it through lock() keeps it then); the reader holds it except
// while it waits for a datagram.  The lock is taken before the logger's lock,
// never after it.  A callback may call any operation.
//
// A datagram that does not decode is dropped with one warning line (its
// sender, size and at most its first 64 bytes); at most 10 such lines are
// written a second, and the next one written says how many were not.
//
// Results of the int operations: 0 success; -1 once the post office is shut
// down (or for a datagram too large to encode); 22 for an invalid argument;
// otherwise the error number of the failing socket or thread call.
namespace WOX {

class ZARN_API PostOffice {
public:
    PostOffice() = delete;

    enum : unsigned int { INVALID_SUBSCRIPTION_ID = 4294967295u };

    // Called with the subscription id, the sender's address ("pid:app", fit
    // to be the `to` of reply), the upper-cased subject, the body and the
    // subscriber's closure.
    typedef void (*MessageCB)(unsigned int sub_id, const std::string& from, const std::string& subj,
                              const std::string& body, void* closure);

    // Receiver objects for applications; the library holds no implementation.
    class MessageVirtualCB {
    public:
        virtual void onMessage(const std::string& from, const std::string& subj, const std::string& body) = 0;
        virtual ~MessageVirtualCB() {}
    };

    // Adapter from the function callback to a MessageVirtualCB: subscribe
    // with on_message as the callback and the MailBox as its closure.
    class MailBox {
    public:
        explicit MailBox() : sub_id(INVALID_SUBSCRIPTION_ID), cb(nullptr) {}
        ~MailBox() {}
        void clear()
        {
            sub_id = INVALID_SUBSCRIPTION_ID;
            cb = nullptr;
        }

        unsigned int sub_id;
        MessageVirtualCB* cb;

    private:
        MailBox(const MailBox&);
        MailBox& operator=(const MailBox&);
        static void on_message(unsigned int sub_id, const std::string& from, const std::string& subj,
                               const std::string& body, void* closure);
    };

    // Group (host order; 0 means a plain UDP socket outside any group) and
    // port that the next opening of the bus socket uses.
    static int listen_mcast_ip;
    static int listen_port;

    // zarn_global_lock_r, for callers that group several operations.
    static void lock();
    static void unlock();

    // Registers the upper-cased pattern subj ('*' one token, '>' the rest).
    // Opens the bus socket and starts the reader first when needed.  With
    // sends_reply false the bus answers every delivery with an empty negative
    // reply; with mtsafe true cb runs on a thread of its own.  A null cb or
    // subscription_id is refused with 22.
    static int subscribe(const std::string& subj, const std::string& help_string, MessageCB cb, void* closure,
                         unsigned int* subscription_id, bool sends_reply, bool mtsafe);
    // Deliveries of this subscription still waiting for dispatch are dropped.
    static int unsubscribe(unsigned int subscription_id);
    // to: "" (this process), "pid:app", "*:app" or "*:*".
    static int post(const std::string& to, const std::string& subject, const std::string& body);
    // post(to, "%REPLY.ACK." + org_subj, body).
    static int reply(const std::string& to, const std::string& org_subj, const std::string& body);
    // Runs every waiting delivery on the calling thread and drains the
    // notify socket; never waits (the argument is not used).
    static int dispatch(int max_wait_time_in_ms);
    // A datagram socket that becomes readable while deliveries wait.  Owned
    // by the post office; -1 on failure.
    static int get_notify_socket(sys_socket_t* sock);
    // Lower-cased; used as sender name and to accept "*:name" messages.
    static int set_application_name(const std::string& app_name);
    // Moves an open bus socket to the new address at once; -1 when the post
    // office was shut down meanwhile.
    static int set_listen_address(unsigned int mcast_ip, unsigned short port);
    // The address of the bus socket that is or was last open; 0 and 0 before.
    // A null pointer is skipped.
    static void get_listen_address(unsigned int* ip, unsigned short* port);
    // Stops the post office for good; its state goes with the last
    // subscription.  Always 0.
    static int shutdown();
};

}  // namespace WOX

extern "C" {
// PostOffice::shutdown for callers without C++.
ZARN_API int zarn_shutdown_postoffice(void);
}

#endif
