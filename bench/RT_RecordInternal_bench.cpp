// Record images on the dispatch path: applying a 10-field update to an image
// of 50 fields (reported per field), and to 1 000 and 100 000 images in turn,
// decode and apply together over as many images, building an image from a
// 50-field first message, and the memory an image takes next to the bytes of
// its values.
#include <zarn/private/RT_RecordInternal.h>
#include <zarn/private/message_frames.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace WOX;

namespace {

// Spread like real field lists, with values of 8 to 16 bytes.
int fid_at(int i) { return 2 + (i * 37) % 1500; }
std::string value_for(int i) { return std::string("1234.5678901234").substr(0, 8 + i % 9); }

RT_Message first_message(int n)
{
    RT_Message m;
    m.set_key("IBM.N").set_response_flag(true);
    for (int i = 0; i < n; ++i) m.append(fid_at(i), value_for(i).c_str());
    return m;
}

// Every fifth field of the image, with values of the same lengths as before
// but other bytes: the usual update, written in place.
RT_Message update_message(int n)
{
    RT_Message m;
    m.set_key("IBM.N");
    for (int i = 0; i < n; ++i) {
        std::string value = value_for(i * 5);
        value[0] = '9';
        m.append(fid_at(i * 5), value.c_str());
    }
    return m;
}

void BM_Apply_update(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    RT_RecordInternal rec(first_message(50));
    const RT_Message update = update_message(n);
    for (auto _ : state) benchmark::DoNotOptimize(rec.apply(update, true));
    // Shown as time per field.
    state.counters["per_field"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Apply_update)->Arg(10);

// range(0) images, built from the same 50-field first message.
std::vector<std::unique_ptr<RT_RecordInternal>> images_of(size_t records)
{
    std::vector<std::unique_ptr<RT_RecordInternal>> images;
    for (size_t r = 0; r < records; ++r) images.emplace_back(new RT_RecordInternal(first_message(50)));
    return images;
}

// The apply share of the figures below: one decoded 10-field update applied
// to the images in turn.  Time per message.
void BM_Apply_update_images(benchmark::State& state)
{
    const std::vector<std::unique_ptr<RT_RecordInternal>> images = images_of(static_cast<size_t>(state.range(0)));
    const RT_Message update = update_message(10);
    size_t r = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(images[r]->apply(update, true));
        r = r + 1 == images.size() ? 0 : r + 1;
    }
}
BENCHMARK(BM_Apply_update_images)->Arg(1000)->Arg(100000);

// A 10-field update body decoded (into a new message, as the receive path
// makes them, or into one reused message) and applied to its image, the
// images taken in turn from range(0) of them.  Time per message.
void decode_and_apply(benchmark::State& state, bool new_message)
{
    const size_t records = static_cast<size_t>(state.range(0));
    const std::vector<std::unique_ptr<RT_RecordInternal>> images = images_of(records);
    const RT_Message update = update_message(10);
    std::vector<unsigned char> body(update.size());
    unsigned int len = 0;
    update.serialize(body.data(), &len);
    RT_Message reused;
    size_t r = 0;
    for (auto _ : state) {
        RT_RecordInternal& rec = *images[r];
        r = r + 1 == records ? 0 : r + 1;
        if (new_message) {
            rt_errno rc = RT_NO_ERROR;
            std::unique_ptr<RT_Message> m(decode_new_message(body.data(), len, 0, &rc));
            benchmark::DoNotOptimize(rec.apply(*m, true));
        } else {
            reused.deserialize(body.data(), len, 0);
            benchmark::DoNotOptimize(rec.apply(reused, true));
        }
    }
}

void BM_Decode_apply_new_message(benchmark::State& state) { decode_and_apply(state, true); }
BENCHMARK(BM_Decode_apply_new_message)->Arg(1000)->Arg(100000);

void BM_Decode_apply_reused_message(benchmark::State& state) { decode_and_apply(state, false); }
BENCHMARK(BM_Decode_apply_reused_message)->Arg(1000)->Arg(100000);

void BM_Build_from_first_message(benchmark::State& state)
{
    const RT_Message first = first_message(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RT_RecordInternal rec(first);
        benchmark::DoNotOptimize(rec.data);
    }
}
BENCHMARK(BM_Build_from_first_message)->Arg(50);

// Not a timing: bytes the image holds (object, offsets, block) against the
// value bytes of its fields, after the image was built and after a round of
// updates that grow every value by a few bytes.
void BM_Image_memory(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const RT_Message first = first_message(n);
    double value_bytes = 0;
    for (int i = 0; i < n; ++i) value_bytes += static_cast<double>(value_for(i).size());
    unsigned built = 0, grown = 0;
    for (auto _ : state) {
        RT_RecordInternal rec(first);
        built = rec.bytes_allocated();
        for (int i = 0; i < n; ++i) {
            const std::string longer = value_for(i) + "123";
            rec.set(fid_at(i), longer.data(), static_cast<int>(longer.size()));
        }
        grown = rec.bytes_allocated();
    }
    state.counters["value_bytes"] = value_bytes;
    state.counters["image_bytes"] = built;
    state.counters["ratio"] = built / value_bytes;
    state.counters["ratio_after_growth"] = grown / (value_bytes + 3.0 * n);
}
BENCHMARK(BM_Image_memory)->Arg(10)->Arg(50);

}  // namespace
