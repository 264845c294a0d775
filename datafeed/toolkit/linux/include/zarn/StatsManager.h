#ifndef ZARN_STATSMANAGER_H
#define ZARN_STATSMANAGER_H

#include <zarn/detail/export.h>
#include <zarn/sys/time.h>

#include <ostream>
#include <string>

// The process-wide statistics registry.
//
// Participants subscribe under a module name with a print and a clear
// callback; the application asks for a report (print_stats) or a reset
// (clear_stats) whenever it likes, and switches modules on and off by name.
// A report is a header, one section per enabled module and a closing line,
// written to standard output or to the statistics file, which each report
// overwrites from its first byte.
//
// Locking: every operation holds zarn_global_lock_r (recursive) for its
// whole run, callbacks included.  Callbacks therefore run on the reporting
// thread with that lock held; they may call the registry again (their own
// changes are walked over safely) but must not wait for a thread that needs
// zarn_global_lock_r.  Locks a callback takes come after zarn_global_lock_r.
//
// The registry's state is created by the first operation and destroyed when
// the last subscription goes while no file is open, or when the file is
// closed while no subscription is left; a callback that causes this during a
// report or a clear has the destruction put off until the walk ends.
namespace WOX {

class ZARN_API StatsManager {
public:
    // Writes the module's section of a report.
    typedef void (*OnPrintStatsCB)(unsigned sid, std::ostream& os, sys_time_t now, int delta, void* closure);
    // Resets the module's counters.
    typedef void (*OnClearStatsCB)(unsigned sid, sys_time_t now, void* closure);

    // Receiver of the two callbacks as virtual member functions.
    class StatsVirtualCB {
    public:
        virtual void on_print_stats(std::ostream& os, sys_time_t now, int delta) = 0;
        virtual void on_clear_stats(sys_time_t now) = 0;
        virtual ~StatsVirtualCB() {}
    };

    template <typename T>
    class StatCB;

    // Holds reports off while it lives (it holds zarn_global_lock_r).  A
    // class derived from StatsClient lists it as a base before StatsClient
    // and calls release() at the end of its constructor, so that no report
    // reaches the object before it is whole.
    class HoldReports {
    public:
        HoldReports() : m_held(true) { StatsManager::lock(); }
        ~HoldReports() { release(); }
        HoldReports(const HoldReports&) = delete;
        HoldReports& operator=(const HoldReports&) = delete;
        void release()
        {
            if (m_held) StatsManager::unlock();
            m_held = false;
        }

    private:
        bool m_held;
    };

    StatsManager() = delete;

    // Adds an entry at the end of the report order and stores its id in
    // *sid: the most recently freed id, else the next new one.  0, or 22
    // (nothing subscribed) for a null callback or sid.
    static int subscribe(const std::string& module, OnPrintStatsCB print_cb, OnClearStatsCB clear_cb,
                         void* closure, unsigned* sid, bool enabled);
    // 0, or 22 for an id never given out or already free.  Once it returns,
    // no report calls the entry's callbacks again.
    static int unsubscribe(unsigned sid);
    // Switch every entry of that exact module name, or every entry for
    // "ALL"; -1 when nothing matched.
    static int enable(const std::string& module);
    static int disable(const std::string& module);
    // Named in every report header and in the default file name.
    static int set_application_name(const std::string& name);
    // Opens the statistics file ("" means "stat/<application>.stat"; "stdout"
    // keeps standard output).  0, 22 when a file is open already, else the
    // system's error number (13 when it gave none).
    static int open(const std::string& file_name);
    // 0; 22 (the file stays open) when called from inside a report.
    static int close();
    // The open file's name, else "stdout".
    static std::string get_filename();
    // A report to the statistics file (rewound to its start) or stdout.
    static int print_stats(sys_time_t now);
    // A report to os.  Nothing is written when no entry is enabled.
    static int print_stats(sys_time_t now, std::ostream& os);
    // Calls every enabled entry's clear callback.
    static int clear_stats();
    // One information line per entry: its module name and switch.
    static void print_modules_to_log();
    // Take and release zarn_global_lock_r.
    static void lock();
    static void unlock();
};

// Adapts the registry's plain callbacks to member functions of T.  Lives
// inside the object it serves and is neither copied nor moved (the registry
// keeps its address as the closure).
template <typename T>
class StatsManager::StatCB {
public:
    typedef void (T::*PrintMember)(std::ostream& os, sys_time_t now, int delta);
    typedef void (T::*ClearMember)(sys_time_t now);

    explicit StatCB(T* obj) : sub_id(~0u), object(obj), print_cb(nullptr), clear_cb(nullptr) {}
    ~StatCB() { unsubscribe(); }
    StatCB(const StatCB&) = delete;
    StatCB& operator=(const StatCB&) = delete;

    int subscribe(const std::string& module, PrintMember print, ClearMember clear_member, bool enabled)
    {
        // The members are in place before the registry can call through them.
        print_cb = print;
        clear_cb = clear_member;
        int rc = StatsManager::subscribe(module, &StatCB::on_print, &StatCB::on_clear, this, &sub_id, enabled);
        if (rc != 0) clear();
        return rc;
    }
    // Ends the subscription, if any; no report calls the object afterwards.
    void unsubscribe()
    {
        if (sub_id == ~0u) return;
        StatsManager::unsubscribe(sub_id);
        clear();
    }
    void clear()
    {
        print_cb = nullptr;
        clear_cb = nullptr;
        sub_id = ~0u;
    }
    bool subscribed() const { return sub_id != ~0u; }
    unsigned id() const { return sub_id; }

    static void on_print(unsigned, std::ostream& os, sys_time_t now, int delta, void* closure)
    {
        StatCB* self = static_cast<StatCB*>(closure);
        (self->object->*(self->print_cb))(os, now, delta);
    }
    static void on_clear(unsigned, sys_time_t now, void* closure)
    {
        StatCB* self = static_cast<StatCB*>(closure);
        (self->object->*(self->clear_cb))(now);
    }

private:
    unsigned sub_id;
    T* object;
    PrintMember print_cb;
    ClearMember clear_cb;
};

// Base of the library's statistics participants: subscribes in its
// constructor, under `module`, and turns the callbacks into the virtual
// on_print_stats and on_clear_stats.
//
// Reports run on other threads.  A derived class therefore calls
// stats_unsubscribe() first thing in its destructor (before any member its
// hooks read is gone), and, when its hooks read members built in its own
// constructor, holds reports off during construction (HoldReports).
class ZARN_API StatsClient : public StatsManager::StatsVirtualCB {
public:
    StatsClient(const std::string& module, bool enabled);
    ~StatsClient() override;
    StatsClient(const StatsClient&) = delete;
    StatsClient& operator=(const StatsClient&) = delete;

    void call_print(std::ostream& os, sys_time_t now, int delta) { on_print_stats(os, now, delta); }
    void call_clear(sys_time_t now) { on_clear_stats(now); }
    bool stats_subscribed() const { return statsclient_cb.subscribed(); }

protected:
    // Leaves the registry now; later calls do nothing.
    void stats_unsubscribe() { statsclient_cb.unsubscribe(); }

private:
    StatsManager::StatCB<StatsClient> statsclient_cb;
};

}  // namespace WOX

#endif
