// Level 2 books on the dispatch path, at a steady depth of 10, 100 and 1000
// bid entries: a new entry inserted at the top or in the middle and deleted
// again (two messages), and a held entry moving from the middle to the top
// and back (two messages), each reported per message; a held entry whose
// size changes at the same price; the same insertion
// where the time column decides among entries of one price; held entries
// moving to random prices.  Beside them, the
// record-image update of the same messages (RT_Record::apply), which the
// consumer makes for every level 2 message anyway; and the heap a book
// holds, next to what a copy of each entry's message would take, and the
// comparisons an update makes.
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>
#include <zarn/private/Level2Book.h>
#include <zarn/private/block_pool.h>
#include <zarn/private/message_frames.h>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace wox::datafeed;
using WOX::RT_Message;

// Heap allocations through operator new, counted: a book update is to
// make none in steady state.  (Message bodies come from the block pool,
// which keeps its own free blocks.)  Kept out of line, so the compiler
// pairs no inlined free with a new.
static std::atomic<uint64_t> g_news{0};

__attribute__((noinline)) void* operator new(size_t bytes)
{
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

RT_Message order_message(int code, int price_ticks, const char* action, int time = 36000)
{
    RT_Message m;
    m.set_key("VOD-XLON:L2");
    m.append(1, action);
    m.append(2, std::to_string(100000 + code).c_str());
    m.append(520, ("ORD" + std::to_string(code)).c_str());
    m.append(100, std::to_string(price_ticks / 100.0).c_str());
    m.append(104, "500");
    m.append(102, std::to_string(time).c_str());
    m.append(523, "MMKR");
    return m;
}

// Entries with codes 0..depth-1 at the prices 1..depth (in ticks of 100).
std::vector<RT_Message> book_entries(int depth)
{
    std::vector<RT_Message> out;
    for (int i = 0; i < depth; ++i) out.push_back(order_message(i, 100 * (i + 1), "A"));
    return out;
}

// A book of default orders holding `depth` bid entries.
struct BookOfDepth {
    explicit BookOfDepth(int depth) : book(rules().m_bid_default_order, rules().m_ask_default_order)
    {
        std::vector<RT_Message> entries = book_entries(depth);
        fill(entries);
    }
    // The entries get their position field.
    explicit BookOfDepth(std::vector<RT_Message>& entries)
        : book(rules().m_bid_default_order, rules().m_ask_default_order)
    {
        fill(entries);
    }
    void fill(std::vector<RT_Message>& entries)
    {
        for (RT_Message& m : entries) book.apply(m);
    }
    static const Level2SortRules& rules()
    {
        static const Level2SortRules defaults;
        return defaults;
    }
    L2Cache book;
};

void per_message(benchmark::State& state, int messages_per_iteration)
{
    state.counters["per_message"] = benchmark::Counter(
        messages_per_iteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Two messages per iteration, the book back at its depth after each pair.
void run_pair(benchmark::State& state, L2Cache& book, RT_Message first, RT_Message second)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(book.apply(first));
        benchmark::DoNotOptimize(book.apply(second));
    }
    per_message(state, 2);
}

void BM_Book_insert_delete_top(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    BookOfDepth filled(depth);
    run_pair(state, filled.book, order_message(depth, 100 * (depth + 1), "A"), order_message(depth, 0, "D"));
}
BENCHMARK(BM_Book_insert_delete_top)->Arg(10)->Arg(100)->Arg(1000);

void BM_Book_insert_delete_middle(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    BookOfDepth filled(depth);
    run_pair(state, filled.book, order_message(depth, 100 * (depth / 2) + 50, "A"), order_message(depth, 0, "D"));
}
BENCHMARK(BM_Book_insert_delete_middle)->Arg(10)->Arg(100)->Arg(1000);

// The same with deletes as feeds often send them, the action and the code
// alone: the two messages have FID lists of their own.
void BM_Book_insert_short_delete_top(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    BookOfDepth filled(depth);
    RT_Message remove;
    remove.set_key("VOD-XLON:L2");
    remove.append(1, "D");
    remove.append(520, ("ORD" + std::to_string(depth)).c_str());
    run_pair(state, filled.book, order_message(depth, 100 * (depth + 1), "A"), remove);
}
BENCHMARK(BM_Book_insert_short_delete_top)->Arg(10)->Arg(1000);

// A book of `depth` entries on each side, a new bid at the top and its
// delete, which is asked of both sides.
void BM_Book_two_sided_insert_delete_top(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    BookOfDepth filled(depth);
    for (int i = 0; i < depth; ++i) {
        RT_Message ask = order_message(depth + 1 + i, 0, "A");
        ask.erase(104);
        ask.append(200, std::to_string(100 * (depth + 2 + i) / 100.0).c_str());
        ask.append(204, "500");
        filled.book.apply(ask);
    }
    if (filled.book.side(L2_ASK).size() != static_cast<size_t>(depth)) state.SkipWithError("asks not filled");
    run_pair(state, filled.book, order_message(depth, 100 * (depth + 1), "A"), order_message(depth, 0, "D"));
}
BENCHMARK(BM_Book_two_sided_insert_delete_top)->Arg(10)->Arg(1000);

// An update of a held order: it leaves its row and is inserted at its new
// price.
void BM_Book_move_middle_top(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    BookOfDepth filled(depth);
    const int middle = depth / 2;
    run_pair(state, filled.book, order_message(middle, 100 * (depth + 1), "A"),
             order_message(middle, 100 * (middle + 1), "A"));
}
BENCHMARK(BM_Book_move_middle_top)->Arg(10)->Arg(100)->Arg(1000);

// An update of a held order that keeps its price and changes its size, as
// most updates of a live book do: it stays in its row.
void BM_Book_update_in_place(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    BookOfDepth filled(depth);
    const int middle = depth / 2;
    RT_Message bigger = order_message(middle, 100 * (middle + 1), "A");
    bigger.set(104, "700");
    run_pair(state, filled.book, bigger, order_message(middle, 100 * (middle + 1), "A"));
}
BENCHMARK(BM_Book_update_in_place)->Arg(10)->Arg(100)->Arg(1000);

// Held entries moving to prices drawn at random, one message each: the
// walks through the book take a different path every time, as in a live
// book, where the fixed pairs above repeat one path.
void BM_Book_random_moves(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    BookOfDepth filled(depth);
    std::mt19937 random(99);
    std::vector<RT_Message> moves;
    for (int i = 0; i < 256; ++i) {
        const int code = static_cast<int>(random() % static_cast<unsigned>(depth));
        moves.push_back(order_message(code, 100 + static_cast<int>(random() % (100u * depth)), "A"));
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filled.book.apply(moves[next]));
        next = (next + 1) % moves.size();
    }
    per_message(state, 1);
}
BENCHMARK(BM_Book_random_moves)->Arg(10)->Arg(100)->Arg(1000);

// Orders at one price ordered further by time, as many markets' rules
// say: ten price levels, the entries of a level by time, and a new entry in
// the middle of the middle level, deleted again.  Ties on the price are
// decided by the time column.
void BM_Book_insert_delete_tied_by_time(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const sort_order_ptr by_price_then_time = std::make_shared<sort_order>(sort_order{{100, false}, {102, true}});
    L2Cache book(by_price_then_time, BookOfDepth::rules().m_ask_default_order);
    for (int i = 0; i < depth; ++i) {
        RT_Message m = order_message(i, 100 * (i % 10 + 1), "A", 36000 + i);
        book.apply(m);
    }
    run_pair(state, book, order_message(depth, 500, "A", 36000 + depth / 2), order_message(depth, 0, "D"));
}
BENCHMARK(BM_Book_insert_delete_tied_by_time)->Arg(100)->Arg(1000);

// The consumer's way in: Level2Books finds the subscription's book by its
// tag for each message.  Books of depth 10 for 1, 100 and 1000 level 2
// subscriptions, a new entry inserted at the top of one and deleted again,
// the subscriptions taken in turn.
void BM_Books_insert_delete_by_tag(benchmark::State& state)
{
    const int subscriptions = static_cast<int>(state.range(0));
    Level2Books books{Level2SortRules()};
    for (int tag = 1; tag <= subscriptions; ++tag) {
        books.on_request(tag, "VOD-XLON:L2");
        for (RT_Message& m : book_entries(10)) books.on_message(tag, m);
    }
    RT_Message insert = order_message(10, 1100, "A");
    RT_Message remove = order_message(10, 0, "D");
    int tag = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(books.on_message(tag, insert));
        benchmark::DoNotOptimize(books.on_message(tag, remove));
        tag = tag == subscriptions ? 1 : tag + 1;
    }
    per_message(state, 2);
}
BENCHMARK(BM_Books_insert_delete_by_tag)->Arg(1)->Arg(100)->Arg(1000);

// What the consumer asks of every message before it reaches a book (and of
// every message of other subscriptions): whether its key is a level 2 key.
void BM_Books_filter_off(benchmark::State& state)
{
    Level2Books books{Level2SortRules()};
    books.on_request(1, "VOD-XLON:L2");
    const RT_Message level2 = order_message(10, 1100, "A");
    RT_Message other = order_message(10, 1100, "A");
    other.set_key("VOD.L");
    for (auto _ : state) {
        benchmark::DoNotOptimize(books.filter_off(1, level2));
        benchmark::DoNotOptimize(books.filter_off(2, other));
    }
    per_message(state, 2);
}
BENCHMARK(BM_Books_filter_off);

// The messages as the connection hands them over, each decoded into a
// block of its own sized to what it holds: a new entry at the top of a
// book of depth 10 and its delete, each decoded, applied and freed.  The
// decode alone beside it; the difference is the book's, with whatever the
// position written into a message costs when the message has no room for
// it.
std::vector<std::vector<char>> wire_forms(const std::vector<RT_Message>& messages)
{
    std::vector<std::vector<char>> out;
    for (const RT_Message& m : messages) {
        std::vector<char> bytes(m.size());
        unsigned int written = 0;
        m.serialize(bytes.data(), &written);
        bytes.resize(written);
        out.push_back(std::move(bytes));
    }
    return out;
}

void run_decoded(benchmark::State& state, L2Cache* book)
{
    BookOfDepth filled(10);
    const std::vector<std::vector<char>> wire = wire_forms({order_message(10, 1100, "A"), order_message(10, 0, "D")});
    const uint64_t news_before = g_news.load();
    for (auto _ : state) {
        for (const std::vector<char>& bytes : wire) {
            WOX::rt_errno rc = WOX::RT_NO_ERROR;
            std::unique_ptr<RT_Message> m(
                WOX::decode_new_message(bytes.data(), static_cast<unsigned int>(bytes.size()), 1, &rc));
            if (book) benchmark::DoNotOptimize(book->apply(*m));
            benchmark::DoNotOptimize(m.get());
        }
    }
    per_message(state, 2);
    state.counters["allocations_per_message"] = benchmark::Counter(
        static_cast<double>(g_news.load() - news_before) / 2, benchmark::Counter::kAvgIterations);
    (void)filled;
}

void BM_Decode_only(benchmark::State& state)
{
    run_decoded(state, nullptr);
}
BENCHMARK(BM_Decode_only);

void BM_Book_decoded_insert_delete_top(benchmark::State& state)
{
    BookOfDepth filled(10);
    run_decoded(state, &filled.book);
}
BENCHMARK(BM_Book_decoded_insert_delete_top);

// The image update the consumer makes for the same messages anyway, twice
// for a level 2 message whose written positions are applied again.
void BM_Record_apply(benchmark::State& state)
{
    const std::vector<RT_Message> messages = book_entries(1000);
    WOX::RT_Record record(messages[0]);
    for (auto _ : state) {
        for (const RT_Message& m : messages) benchmark::DoNotOptimize(record.apply(m, true));
    }
    per_message(state, static_cast<int>(messages.size()));
}
BENCHMARK(BM_Record_apply);

// Not a timing: the comparisons between entries a side's tree makes, per
// move of a held entry to a random price (taken out, placed again) and per
// new entry at the top (placed; taking it out again compares nothing).
// Every entry has the lead value 0 and a tie-break that counts its calls
// orders them by price: the tree asks it exactly where it would compare
// lead values.
struct CountedPrices {
    std::vector<int> price;  // by slot, bid order: the highest first
    mutable uint64_t calls = 0;

    static int compare(const void* self, uint32_t a, uint32_t b)
    {
        const CountedPrices& prices = *static_cast<const CountedPrices*>(self);
        ++prices.calls;
        return (prices.price[b] > prices.price[a]) - (prices.price[b] < prices.price[a]);
    }
};

void BM_Book_comparisons(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    CountedPrices prices;
    L2RankTree tree(&CountedPrices::compare, &prices);
    for (int i = 0; i < depth; ++i) {
        prices.price.push_back(100 * (i + 1));
        tree.place(tree.new_slot(), 0);
    }
    std::mt19937 random(5);
    uint64_t moves = 0, move_calls = 0, tops = 0, top_calls = 0;
    for (auto _ : state) {
        const uint32_t slot = static_cast<uint32_t>(random() % static_cast<unsigned>(depth));
        uint64_t before = prices.calls;
        tree.take_out(slot);
        prices.price[slot] = 100 + static_cast<int>(random() % (100u * depth));
        benchmark::DoNotOptimize(tree.place(slot, 0));
        move_calls += prices.calls - before;
        ++moves;

        before = prices.calls;
        const uint32_t top = tree.new_slot();
        if (prices.price.size() <= top) prices.price.resize(top + 1);
        prices.price[top] = 100 * (depth + 1);
        benchmark::DoNotOptimize(tree.place(top, 0));
        tree.take_out(top);
        tree.free_slot(top);
        top_calls += prices.calls - before;
        ++tops;
    }
    state.counters["per_move"] = static_cast<double>(move_calls) / static_cast<double>(moves);
    state.counters["per_top_insert"] = static_cast<double>(top_calls) / static_cast<double>(tops);
}
BENCHMARK(BM_Book_comparisons)->Arg(10)->Arg(100)->Arg(1000)->Iterations(100000);

// Heap bytes held by live objects: free blocks the message pool keeps
// are not.
size_t heap_in_use()
{
    return mallinfo2().uordblks - WOX::block_pool::cached_bytes();
}

// Not a timing: heap bytes held by one book of the given depth (bid side),
// and by plain copies of its entries' messages for comparison.  The
// messages are made, and carry their position field, before the window.
void BM_Book_memory(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    std::vector<RT_Message> entries = book_entries(depth);
    BookOfDepth warm(entries);
    size_t book_bytes = 0, copies_bytes = 0;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        {
            BookOfDepth filled(entries);
            book_bytes = heap_in_use() - before;
        }
        const size_t before_copies = heap_in_use();
        {
            std::vector<RT_Message> copies(entries.begin(), entries.end());
            copies_bytes = heap_in_use() - before_copies;
        }
    }
    state.counters["book_bytes"] = static_cast<double>(book_bytes);
    state.counters["bytes_per_entry"] = static_cast<double>(book_bytes) / depth;
    state.counters["message_copies_bytes"] = static_cast<double>(copies_bytes);
}
BENCHMARK(BM_Book_memory)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1);

}  // namespace
