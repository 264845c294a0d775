/*
 * Keeps the current image of a record in one block: a table of 16-bit slot offsets, the key, then
 * one slot for each FID of its schema, made of a length byte, the value and perhaps slack. Slot i
 * runs from offsets[i] to offsets[i + 1], and the last offset equals used. An update overwrites
 * slots in place when its values fit; otherwise store widens a slot, or grow_schema builds a new
 * block for a larger schema. Each way of growing checks the 65535-byte limit before it changes the
 * layout. Stale and permission texts live in blocks of their own.
 */
#include <zarn/Logger.h>
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/private/RT_RecordInternal.h>
#include <zarn/private/short_copy.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace WOX {

// Counters shared by all images of the process. The num_ ones count events, the size_ ones add up
// bytes.
std::atomic<uint32_t> RT_RecordInternal::num_schema_expansions{0};
std::atomic<uint32_t> RT_RecordInternal::num_field_expansions{0};
std::atomic<uint32_t> RT_RecordInternal::num_capacity_expansions{0};
std::atomic<uint32_t> RT_RecordInternal::size_field_expansions{0};
std::atomic<uint32_t> RT_RecordInternal::size_capacity_expansions{0};
std::atomic<uint32_t> RT_RecordInternal::num_copy_constructions{0};

namespace {

// Offsets are 16 bits wide: no slot may end past this.
constexpr uint32_t MAX_IMAGE_BYTES = 0xFFFF;

void count(std::atomic<uint32_t>& counter, uint32_t n)
{
    // Relaxed order is enough: the counters are plain statistics and publish no other data.
    counter.fetch_add(n, std::memory_order_relaxed);
}

// A length byte (size modulo 256) and that many bytes of text; a null text
// or a negative size gives an empty text.
unsigned char* make_text_block(const char* text, int size)
{
    // A text of 300 bytes keeps its first 44, and one of 256 keeps none.
    const unsigned n = text && size > 0 ? static_cast<unsigned>(size) % 256 : 0;
    unsigned char* block = new unsigned char[1 + n];
    block[0] = static_cast<unsigned char>(n);
    if (n) std::memcpy(block + 1, text, n);
    return block;
}

unsigned char* copy_text_block(const unsigned char* block)
{
    // Null stays null, which keeps "no text" apart from an empty text, a block whose length byte
    // is 0.
    if (!block) return nullptr;
    unsigned char* copy = new unsigned char[1u + block[0]];
    std::memcpy(copy, block, 1u + block[0]);
    return copy;
}

// Takes ownership of block. Callers build it as an argument, so it is complete before the old one
// is deleted: a source inside the old text is still readable then, and a failed allocation leaves
// the old text in place.
void replace_text_block(unsigned char** slot, unsigned char* block)
{
    delete[] *slot;
    *slot = block;
}

void log_error(const std::string& text) { Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, text.data(), text.size()); }

// One error line for a message or value that would pass the 16-bit offsets.
void log_oversize(const char* what, const char* key, size_t key_len, uint64_t bytes)
{
    std::ostringstream os;
    os << "RT_RecordInternal: " << what << " refused: the image of key '";
    os.write(key, static_cast<std::streamsize>(std::min<size_t>(key_len, 64)));
    os << (key_len > 64 ? "...'" : "'") << " would take " << bytes << " bytes, more than " << MAX_IMAGE_BYTES
       << '\n';
    log_error(os.str());
}

// A value set and check_and_set refuse: a size outside 0..255, or no bytes
// behind a size.
bool bad_value(const char* value, int value_size)
{
    // Null with size 0 passes: it stores an empty value.
    return value_size < 0 || value_size > MAX_FID_VALUE_SZ || (!value && value_size);
}

// Whether p points into [begin, begin + size).
bool points_into(const void* p, const void* begin, size_t size)
{
    // Compared as integers, since ordering pointers into unrelated blocks is not defined.
    // Subtracting, rather than adding size to from, cannot wrap.
    const uintptr_t at = reinterpret_cast<uintptr_t>(p), from = reinterpret_cast<uintptr_t>(begin);
    return at >= from && at - from < size;
}

// Bytes of key and slots an image of msg takes: each distinct FID once, with
// the value the message's look-up gives.
uint64_t image_bytes(const RT_Message& msg)
{
    const RT_MessageRep& rep = *msg.mb_rep;
    // data_size already includes the length byte of each value.
    uint64_t bytes = rep.key.size() + rep.data_size;  // an upper bound: repeated FIDs count twice
    if (bytes <= MAX_IMAGE_BYTES) return bytes;
    bytes = rep.key.size();
    // find names one position per FID, so a FID at positions 2 and 7 is counted at just one of
    // them. This slower count runs only when the bound above is too high.
    for (int k = 0; k < rep.num_fids; ++k)
        if (rep.find(rep.fids[k]) == k) bytes += 1u + rep.data[rep.offsets[k]];
    return bytes;
}

// Bytes in front of the key: the slot offsets of an image of n FIDs.
size_t offsets_bytes(unsigned n) { return (n + 1u) * sizeof(uint16_t); }

// One block for the offsets of n FIDs and cap bytes of key and slots.
unsigned char* allocate_block(unsigned n, uint32_t cap)
{
    // Comes from malloc because store grows the block with realloc and free_all ends it with free.
    // For 3 FIDs the table has 4 offsets, so the key starts 8 bytes in.
    void* block = std::malloc(offsets_bytes(n) + cap);
    if (!block) throw std::bad_alloc();
    return static_cast<unsigned char*>(block);
}

}  // namespace

// --- construction and copies

RT_RecordInternal::RT_RecordInternal(const RT_Message& msg)
    : next(nullptr),
      prev(nullptr),
      schema(nullptr),
      cap(0),
      used(0),
      hash(0),
      num_apply_upds(1),
      key_size(0),
      flags(0),
      offsets(nullptr),
      data(nullptr),
      stale_descr(nullptr),
      permissions(nullptr)
{
    // Tested before anything is acquired, so this throw has nothing to clean up.
    if (fits(msg) != RT_NO_ERROR) throw std::length_error("RT_RecordInternal: image would pass 65535 bytes");
    const RT_MessageRep& rep = *msg.mb_rep;
    schema = SchemaDB::allocate(static_cast<unsigned>(rep.num_fids), rep.fids);
    try {
        const unsigned n = schema->num_fids;
        const uint32_t values = static_cast<uint32_t>(rep.data.size());
        // The spare eighth absorbs later growth: a key of 8 bytes and 160 bytes of values give 8 +
        // 160 + 20 = 188. cap may pass 65535; used may not.
        cap = static_cast<uint32_t>(rep.key.size()) + values + values / 8;
        adopt_block(allocate_block(n, cap));

        key_size = static_cast<uint16_t>(rep.key.size());
        if (key_size) std::memcpy(data, rep.key.data(), key_size);
        uint32_t pos = key_size;
        // Slots follow the order of the schema, not of the message, and are packed without slack.
        // All the spare room lies behind the last one.
        for (unsigned i = 0; i < n; ++i) {
            offsets[i] = static_cast<uint16_t>(pos);
            int len = 0;
            const char* value = msg.get(schema->fids[i], &len);
            data[pos] = static_cast<unsigned char>(len);
            if (len) std::memcpy(data + pos + 1, value, static_cast<size_t>(len));
            pos += 1u + static_cast<uint32_t>(len);
        }
        // The extra offset closes the last slot, so its size is found by the same subtraction as
        // for the others.
        offsets[n] = static_cast<uint16_t>(pos);
        used = pos;

        take_stale_text(msg);
        if (msg.is_permissioned()) {
            int len = 0;
            const char* perms = msg.get_permissions(&len);
            permissions = make_text_block(perms, len);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what was acquired
        // so far is given back by hand.
        free_all();
        throw;
    }
}

// The uncounted copy, which apply_near_limit also uses for its trial. The links start null because
// a copy is in no list yet.
RT_RecordInternal::RT_RecordInternal(const RT_RecordInternal& other, Copy)
    : next(nullptr),
      prev(nullptr),
      schema(SchemaDB::duplicate(other.schema)),
      cap(other.cap),
      used(other.used),
      hash(other.hash),
      num_apply_upds(other.num_apply_upds),
      key_size(other.key_size),
      flags(other.flags),
      offsets(nullptr),
      data(nullptr),
      stale_descr(nullptr),
      permissions(nullptr)
{
    try {
        // The full cap is allocated, so the copy has the same room to grow, though just the bytes
        // in use are copied.
        adopt_block(allocate_block(schema->num_fids, cap));
        // Offsets, key and slots lie back to back in the block.
        std::memcpy(offsets, other.offsets, static_cast<size_t>(other.data + used - other.block()));
        stale_descr = copy_text_block(other.stale_descr);
        permissions = copy_text_block(other.permissions);
    } catch (...) {
        free_all();
        throw;
    }
}

RT_RecordInternal::RT_RecordInternal(const RT_RecordInternal& other) : RT_RecordInternal(other, Copy())
{
    count(num_copy_constructions, 1);
}

RT_RecordInternal& RT_RecordInternal::operator=(const RT_RecordInternal& other)
{
    if (this != &other) {
        // The copy is finished before swap touches this image, so an exception leaves it
        // unchanged. The old contents are freed with copy.
        RT_RecordInternal copy(other);
        swap(copy);
    }
    return *this;
}

RT_RecordInternal::~RT_RecordInternal() { free_all(); }

void RT_RecordInternal::free_all()
{
    SchemaDB::release(schema);
    std::free(block());
    delete[] stale_descr;
    delete[] permissions;
}

// Finds data from the FID count of the current schema, so schema must already be the one the block
// was laid out for.
void RT_RecordInternal::adopt_block(unsigned char* block)
{
    offsets = reinterpret_cast<uint16_t*>(block);
    data = block + offsets_bytes(num_fids());
}

// next, prev and hash are not traded: they belong to the object's place in a list, not to its
// contents. A caller that changes the key this way has to relink the entry itself.
void RT_RecordInternal::swap(RT_RecordInternal& other)
{
    std::swap(schema, other.schema);
    std::swap(cap, other.cap);
    std::swap(used, other.used);
    std::swap(key_size, other.key_size);
    std::swap(flags, other.flags);
    std::swap(offsets, other.offsets);
    std::swap(data, other.data);
    std::swap(stale_descr, other.stale_descr);
    std::swap(permissions, other.permissions);
    std::swap(num_apply_upds, other.num_apply_upds);
}

// Lets a caller learn of an oversized message as a logged RT_E_LIMIT before it builds an image,
// whose constructor would throw.
rt_errno RT_RecordInternal::fits(const RT_Message& msg)
{
    const uint64_t bytes = image_bytes(msg);
    if (bytes <= MAX_IMAGE_BYTES) return RT_NO_ERROR;
    int key_len = 0;
    const char* key = msg.get_key(&key_len);
    log_oversize("message", key, static_cast<size_t>(key_len), bytes);
    return RT_E_LIMIT;
}

// --- fields

const char* RT_RecordInternal::get_by_idx(int idx, int* fid, int* val_size) const
{
    const bool in_range = idx >= 0 && static_cast<unsigned>(idx) < num_fids();
    const unsigned char* slot = in_range ? data + offsets[idx] : nullptr;
    if (fid) *fid = in_range ? schema->fids[idx] : 0;
    if (val_size) *val_size = in_range ? slot[0] : 0;
    // An empty value gives a non-null pointer with size 0; null means that idx is out of range.
    return in_range ? reinterpret_cast<const char*>(slot + 1) : nullptr;
}

// Needs a valid slot index and a size of 0 to 255. If the slot has to grow, value must not point
// into this image's block. A slot never shrinks here: a shorter value leaves slack that a longer
// one can use later.
rt_errno RT_RecordInternal::store(int i, const char* value, int value_size)
{
    const uint32_t slot_size = static_cast<uint32_t>(offsets[i + 1] - offsets[i]);
    const uint32_t want = 1u + static_cast<uint32_t>(value_size);
    // A slot of 5 bytes that gets a 6-byte value wants 7, so everything behind it moves by 2.
    if (want > slot_size) {
        const uint32_t need = want - slot_size;
        // Checked before any byte moves, so a refused value leaves the image as it was.
        if (used + need > MAX_IMAGE_BYTES) {
            log_oversize("value", reinterpret_cast<const char*>(data), key_size, uint64_t(used) + need);
            return RT_E_LIMIT;
        }
        if (used + need > cap) {
            // The 8 bytes on top let a few small growths pass without another realloc.
            const uint32_t new_cap = cap + need + 8;
            // On failure realloc leaves the old block valid, so the image is intact when this
            // throws.
            void* grown = std::realloc(block(), offsets_bytes(num_fids()) + new_cap);
            if (!grown) throw std::bad_alloc();
            adopt_block(static_cast<unsigned char*>(grown));
            cap = new_cap;
            count(num_capacity_expansions, 1);
            count(size_capacity_expansions, need + 8);
        }
        count(num_field_expansions, 1);
        count(size_field_expansions, need);
        const unsigned last = num_fids();
        const uint32_t tail = offsets[i + 1];
        // The ranges overlap, hence memmove. The old end of the slot is used here, before the loop
        // below shifts it. For the last slot the tail is empty.
        std::memmove(data + tail + need, data + tail, used - tail);
        used += need;
        // Starts at i + 1 because slot i keeps its start, and includes the closing offset so that
        // it equals used again.
        for (unsigned j = static_cast<unsigned>(i) + 1; j <= last; ++j)
            offsets[j] = static_cast<uint16_t>(offsets[j] + need);
    }
    unsigned char* slot = data + offsets[i];
    slot[0] = static_cast<unsigned char>(value_size);
    if (value_size) std::memcpy(slot + 1, value, static_cast<size_t>(value_size));
    return RT_NO_ERROR;
}

rt_errno RT_RecordInternal::set(int fid, const char* value, int value_size)
{
    if (bad_value(value, value_size)) {
        log_error("RT_RecordInternal::set: value of " + std::to_string(value_size) + " bytes for FID " +
                  std::to_string(fid) + " refused\n");
        return RT_E_INVAL;
    }
    const int i = schema->find(fid);
    // A FID outside the schema is never added here; only a message can bring new ones, through
    // apply or expand.
    if (i < 0) return RT_E_NOT_FOUND;
    // A growing slot moves the block: a value taken from it is copied first.
    char copy[MAX_FID_VALUE_SZ];
    if (value_size && points_into(value, data, used))
        value = static_cast<const char*>(std::memcpy(copy, value, static_cast<size_t>(value_size)));
    return store(i, value, value_size);
}

// Returns 1 for a value already stored, -1 for a FID the image lacks, and otherwise the result of
// set.
int RT_RecordInternal::check_and_set(int fid, const char* value, int value_size)
{
    if (bad_value(value, value_size)) return set(fid, value, value_size);  // refuses it
    const int i = schema->find(fid);
    if (i < 0) return -1;
    const unsigned char* slot = data + offsets[i];
    // The lengths are compared first, so memcmp reads neither slack nor the next slot, and it is
    // skipped for an empty value, whose pointer may be null.
    if (slot[0] == value_size && (!value_size || std::memcmp(slot + 1, value, static_cast<size_t>(value_size)) == 0))
        return 1;
    return set(fid, value, value_size);
}

// --- texts

const char* RT_RecordInternal::text_of(const unsigned char* block, int* size)
{
    if (size) *size = block ? block[0] : 0;
    return block ? reinterpret_cast<const char*>(block + 1) : nullptr;
}

void RT_RecordInternal::set_stale(bool is_stale, const char* stale_reason, int size)
{
    // A null reason with is_stale true still makes a block, with an empty text, so the image does
    // not count as having no stale text.
    replace_text_block(&stale_descr, is_stale ? make_text_block(stale_reason, size) : nullptr);
}

void RT_RecordInternal::set_permissions(const char* perms, int size)
{
    // Null removes the permissions, while an empty text is kept as an empty block.
    replace_text_block(&permissions, perms ? make_text_block(perms, size) : nullptr);
}

// An error wins over a stale mark, and its description is kept as the stale text. A message with
// neither mark removes the text of an earlier one.
void RT_RecordInternal::take_stale_text(const RT_Message& msg)
{
    int len = 0;
    if (msg.is_error()) {
        const char* descr = msg.get_error_description(&len);
        set_stale(true, descr, len);
    } else if (msg.is_stale()) {
        const char* reason = msg.get_stale_reason(&len);
        set_stale(true, reason, len);
    } else {
        set_stale(false, nullptr, 0);
    }
}

// --- messages

rt_errno RT_RecordInternal::apply(const RT_Message& msg, bool do_expand)
{
    // The image grows by at most the message's value bytes: below the limit
    // no check is needed on the way.
    if (uint64_t(used) + msg.mb_rep->data_size <= MAX_IMAGE_BYTES) return apply_fields(msg, do_expand);
    // The bound is coarse: with used at 60000, a message of 6000 value bytes comes here even if
    // each value fits its old slot and the image would not grow.
    return apply_near_limit(msg, do_expand);
}

rt_errno RT_RecordInternal::apply_near_limit(const RT_Message& msg, bool do_expand)
{
    // Near the limit a refused message must leave nothing behind: work on a
    // copy and keep it only when the whole message went in.
    RT_RecordInternal trial(*this, Copy());
    const rt_errno result = trial.apply_fields(msg, do_expand);
    // The object keeps its links and hash, and the old contents go with trial. After a refusal the
    // stale text and the update count are unchanged too, as only the trial's were touched.
    if (result == RT_NO_ERROR) swap(trial);
    return result;
}

rt_errno RT_RecordInternal::apply_fields(const RT_Message& msg, bool do_expand)
{
    // An ordinary update to an image without a stale text, the usual case,
    // leaves the text as it is.
    if (stale_descr || (msg.flags & (RT_Message::MSG_ERROR | RT_Message::MSG_STALE))) take_stale_text(msg);
    // A new image starts at 1 for the message it was built from, so its first update makes this 2.
    ++num_apply_upds;
    const RT_MessageRep& rep = *msg.mb_rep;
    const uint16_t* const fids = rep.fids;
    const uint16_t* const value_at = rep.offsets;
    const unsigned char* const values = rep.data.data();
    const int n = rep.num_fids;
    // Writing a slot may alias anything for the compiler: the layout and the
    // schema's index are held in locals, the layout read again only after
    // the rare path changed it.
    const uint8_t* const schema_index = schema->hash_idx;
    const uint16_t* const schema_fids = schema->fids;
    const uint16_t* at = offsets;
    unsigned char* image = data;
    for (int k = 0; k < n; ++k) {
        // The usual field: one probe of the index names it (an entry that
        // names the FID is in the schema) and its value, of at most 31
        // bytes, fits the slot it had.
        const unsigned fid = fids[k];
        // The index names just one candidate for each masked FID. When two FIDs share an entry,
        // the comparison below fails for one of them, and the rare path finds it with a full
        // look-up.
        const unsigned i = schema_index[fid & SchemaEntry::HASH_MASK];
        const unsigned char* const value = values + value_at[k];
        // Counts the length byte as well, which is copied together with the value: a value of 31
        // bytes makes 32.
        const uint32_t size = 1u + value[0];
        // The copy is the last operand, so it runs only for a matching FID and a slot that is
        // large enough. When it declines a longer value, the field takes the rare path.
        if (__builtin_expect(schema_fids[i] == fid && size <= uint32_t(at[i + 1] - at[i]) &&
                                 copy_upto_32(image + at[i], value, size),
                             1))
            continue;
        rt_errno result = RT_NO_ERROR;
        // False does not have to mean failure: after the schema has grown, the whole message is
        // already in the image and result is still RT_NO_ERROR.
        if (!apply_rare_field(msg, k, &do_expand, &result)) return result;
        // A slot that grew may have moved the block. The schema locals stay valid, because a
        // change of schema always ends this loop.
        at = offsets;
        image = data;
    }
    return RT_NO_ERROR;
}

// Handles what the quick path passes on: shared index entries, long values, slots that must grow
// and FIDs the schema lacks. Returns true to go on with the next field, and false when the message
// is finished or refused, with the outcome in result.
bool RT_RecordInternal::apply_rare_field(const RT_Message& msg, int k, bool* do_expand, rt_errno* result)
{
    const RT_MessageRep& rep = *msg.mb_rep;
    const int i = schema->find(rep.fids[k]);
    if (i >= 0) {
        const unsigned char* slot = rep.data.data() + rep.offsets[k];
        *result = store(i, reinterpret_cast<const char*>(slot + 1), slot[0]);
        return *result == RT_NO_ERROR;
    }
    // Without expansion an unknown FID is skipped and the rest of the message still applies.
    if (!*do_expand) return true;
    // Counts attempts, so growth that is then refused is included.
    count(num_schema_expansions, 1);
    switch (grow_schema(msg)) {
    case Growth::DONE:
        // grow_schema has written all values of the message, not just this field.
        return false;
    case Growth::TOO_LARGE:
        *result = RT_E_LIMIT;
        return false;
    // Expansion is switched off for the rest of this message: known fields still go in, and
    // further unknown ones do not repeat the merge and its warning.
    case Growth::TOO_MANY_FIDS:
        *do_expand = false;
        break;
    }
    return true;
}

// Both refusals come back as false; the log tells them apart.
bool RT_RecordInternal::expand(const RT_Message& msg) { return grow_schema(msg) == Growth::DONE; }

// Works in two passes over the merged schema: the first adds up the bytes the new layout needs,
// the second writes it into a new block. The image is untouched until that block is complete, so a
// refusal or an exception leaves it as it was. The reference to grown must be released on each way
// out except success, where the image takes it over.
RT_RecordInternal::Growth RT_RecordInternal::grow_schema(const RT_Message& msg)
{
    const RT_MessageRep& rep = *msg.mb_rep;
    const SchemaEntry* grown = SchemaDB::expand(schema, rep.num_fids, rep.fids);
    const unsigned n = grown->num_fids;
    if (n >= SchemaEntry::MAX_FIDS) {
        SchemaDB::release(grown);
        std::ostringstream os;
        os << "Can not expand record, field_count exceeds 255 Current rec:" << *this << " Msg:" << msg << '\n';
        const std::string text = os.str();
        Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, text.data(), text.size());
        return Growth::TOO_MANY_FIDS;
    }

    // Bytes the new layout adds: new fields, and old slots too small for
    // the message's value.  Old slots keep their slack.
    uint32_t added = 0;
    for (unsigned j = 0; j < n; ++j) {
        int len = 0;
        // want is 0 for a FID the message does not carry, so such a field adds nothing.
        const uint32_t want = msg.get(grown->fids[j], &len) ? 1u + static_cast<uint32_t>(len) : 0;
        const int old = schema->find(grown->fids[j]);
        const uint32_t have = old < 0 ? 0 : static_cast<uint32_t>(offsets[old + 1] - offsets[old]);
        // A new field with a 4-byte value adds 5 bytes. An old slot of 5 that gets a 6-byte value
        // adds 2, and a shorter value adds none.
        if (want > have) added += want - have;
    }
    // The sum is exact, not a bound: the second pass ends with pos at used + added.
    if (used + added > MAX_IMAGE_BYTES) {
        SchemaDB::release(grown);
        log_oversize("message", reinterpret_cast<const char*>(data), key_size, uint64_t(used) + added);
        return Growth::TOO_LARGE;
    }

    // Room that was spare before stays spare: cap 188 and 40 added bytes give 188 + 40 + 5 = 233.
    const uint32_t new_cap = cap + added + added / 8;
    unsigned char* new_block = nullptr;
    try {
        new_block = allocate_block(n, new_cap);
    } catch (...) {
        SchemaDB::release(grown);
        throw;
    }
    uint16_t* new_offsets = reinterpret_cast<uint16_t*>(new_block);
    unsigned char* new_data = new_block + offsets_bytes(n);

    if (key_size) std::memcpy(new_data, data, key_size);
    uint32_t pos = key_size;
    for (unsigned j = 0; j < n; ++j) {
        new_offsets[j] = static_cast<uint16_t>(pos);
        int len = 0;
        const char* value = msg.get(grown->fids[j], &len);
        const int old = schema->find(grown->fids[j]);
        // The slot sizes have to be worked out as in the first pass, or pos would run away from
        // the size that was checked.
        const uint32_t have = old < 0 ? 0 : static_cast<uint32_t>(offsets[old + 1] - offsets[old]);
        if (value) {
            new_data[pos] = static_cast<unsigned char>(len);
            if (len) std::memcpy(new_data + pos + 1, value, static_cast<size_t>(len));
            // An old slot keeps at least its former size, and the length byte tells how much of it
            // is value.
            pos += std::max(1u + static_cast<uint32_t>(len), have);
        } else {
            // A FID without a value in the message came from the old schema, so old is a valid
            // index here. The copy takes the length byte, the value and the slack together.
            std::memcpy(new_data + pos, data + offsets[old], have);
            pos += have;
        }
    }
    new_offsets[n] = static_cast<uint16_t>(pos);

    // The order matters: the old block is freed while offsets still lead to it, and schema is
    // replaced before adopt_block, which takes its FID count from there.
    std::free(block());
    SchemaDB::release(schema);
    schema = grown;
    adopt_block(new_block);
    cap = new_cap;
    used = pos;
    return Growth::DONE;
}

// msg is not cleared first, so a caller who wants just this image passes an empty message.
void RT_RecordInternal::to_message(RT_Message* msg) const
{
    msg->set_key(reinterpret_cast<const char*>(data), key_size);
    int len = 0;
    if (const char* perms = get_permissions(&len)) msg->set_permissions(perms, len);
    // An image marked by an error message goes out as stale with the error description as its
    // reason, since the error code was not kept.
    if (const char* reason = get_stale_reason(&len)) msg->set_stale(true, reason, len);
    const unsigned n = num_fids();
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char* slot = data + offsets[i];
        // A full image has one field more than a message holds; the last
        // one is not carried.
        msg->append(schema->fids[i], reinterpret_cast<const char*>(slot + 1), slot[0]);
    }
    // Added with |= so that flags already set in the message survive.
    msg->flags |= RT_Message::MSG_COMPLETE | RT_Message::MSG_INITIAL;
}

std::ostream& operator<<(std::ostream& os, const RT_RecordInternal& rec)
{
    int key_len = 0;
    const char* key = rec.get_key(&key_len);
    os << "R: key(" << key_len << "): ";
    os.write(key, key_len);
    os << " upds: " << rec.num_apply_upds << " num_fids: " << rec.num_fids() << " schema:"
       << rec.schema->schema_id() << '/' << rec.schema->ref_count() << " used: " << rec.used << '/' << rec.cap
       << std::endl;
    // There may be no default map; fields are then printed with a placeholder for the name and can
    // still be told apart by FID.
    const RT_FieldMap* map = RT_FieldMap::get_default();
    for (unsigned i = 0; i < rec.num_fids(); ++i) {
        int fid = 0, len = 0;
        const char* value = rec.get_by_idx(static_cast<int>(i), &fid, &len);
        os << (map ? map->get_name(fid, "????") : "{NOMAP}") << '[' << fid << ']' << " Val=";
        os.write(value, len);
        os << " Size=" << len << std::endl;
    }
    return os;
}

}  // namespace WOX
