/*
 * Fills records from parser events using a stack of frames: one for each open record or list being
 * read, and one for a whole skipped subtree. Opening a record pushes a frame and appends its slots
 * to a shared vector; a key then selects a slot, and the next value is written through that slot's
 * untyped pointer. Closing the record settles the slots that got no value and removes them. A
 * handler's false and a thrown GiveUp both end as false from run, and the half-filled root must
 * then be dropped.
 */
#include "models/json_stream.h"

namespace corvane::stream {

namespace {

bool required(Rule rule) { return rule == Rule::Required || rule == Rule::RequiredInteger; }

// Unchecked cast: T must be exactly the field type that Binder paired with the slot's kind.
template <typename T> T& as(const Slot& slot) { return *static_cast<T*>(slot.out); }

// A field whose key did not come, or came with null: what the tree reader
// makes of it.
void readAbsent(const Slot& slot) {
    // Reached from finishRecord, which has no result to return, so the failure travels as an
    // exception up to run.
    if (required(slot.rule))
        throw Reader::GiveUp();
    switch (slot.kind) {
    case Kind::String: as<Opt<QString>>(slot).reset(); break;
    case Kind::Integer: as<Opt<std::int64_t>>(slot).reset(); break;
    case Kind::Boolean:
        if (slot.rule == Rule::OptionalFalse)
            as<Opt<bool>>(slot) = false;
        else
            as<Opt<bool>>(slot).reset();
        break;
    case Kind::StringList:
        if (slot.rule == Rule::OptionalEmptyList)
            as<Opt<QStringList>>(slot) = QStringList();
        else
            as<Opt<QStringList>>(slot).reset();
        break;
    case Kind::Date: as<Opt<DateTime>>(slot).reset(); break;
    case Kind::Record:
    case Kind::RecordList:
    case Kind::OptRecordList: slot.ops->clear(slot.out); break;
    }
}

} // namespace

// The pointer is good only until a record is opened, as pushRecord appends to m_slots and may move
// it.
Slot* Reader::slotForValue() {
    if (m_frames.empty())
        return nullptr;
    Frame& top = m_frames.back();
    if (top.type != Frame::Record || top.current < 0)
        return nullptr;
    return &m_slots[top.slotBase + std::size_t(top.current)];
}

Slot* Reader::scalarSlot(bool& goOn) {
    goOn = false;
    if (m_frames.empty())
        return nullptr;
    if (m_frames.back().type == Frame::Skip) {
        goOn = true;
        return nullptr;
    }
    // Null here means either a list on top, where a bare number or boolean is refused, or a record
    // whose last key is unknown, where the value is passed over.
    Slot* slot = slotForValue();
    // A value in a list, or of a key not read.
    if (!slot)
        goOn = m_frames.back().type == Frame::Record;
    return slot;
}

// Acts on the top frame, so it must run before a nested record or list pushes its own.
void Reader::fill() { m_frames.back().filled |= std::uint64_t(1) << m_frames.back().current; }

bool Reader::null() {
    if (m_frames.empty())
        return false;
    switch (m_frames.back().type) {
    case Frame::Record:
    // The slot is not marked as filled, so finishRecord treats it like a missing key. A null
    // inside a list or at the root gives up instead.
    case Frame::Skip: return true; // null reads as absent; the record's end decides
    default: return false;
    }
}

bool Reader::boolean(bool v) {
    bool goOn = false;
    Slot* slot = scalarSlot(goOn);
    if (!slot)
        return goOn;
    if (slot->kind != Kind::Boolean)
        return false;
    as<Opt<bool>>(*slot) = v;
    fill();
    return true;
}

bool Reader::number_integer(Json::number_integer_t v) {
    bool goOn = false;
    Slot* slot = scalarSlot(goOn);
    if (!slot)
        return goOn;
    if (slot->kind != Kind::Integer)
        return false;
    as<Opt<std::int64_t>>(*slot) = std::int64_t(v);
    fill();
    return true;
}

bool Reader::number_unsigned(Json::number_unsigned_t v) {
    bool goOn = false;
    Slot* slot = scalarSlot(goOn);
    if (!slot)
        return goOn;
    // The parser reports non-negative integers here, so 9223372036854775808, one above the signed
    // maximum, has to be refused before the cast.
    if (slot->kind != Kind::Integer || v > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return false;
    as<Opt<std::int64_t>>(*slot) = std::int64_t(v);
    fill();
    return true;
}

bool Reader::number_float(Json::number_float_t v, const Json::string_t&) {
    bool goOn = false;
    Slot* slot = scalarSlot(goOn);
    if (!slot)
        return goOn;
    // The parser reports 5.0 and 5e0 as floats, which is how a RequiredInteger written that way is
    // told from a plain 5.
    if (slot->kind != Kind::Integer || slot->rule == Rule::RequiredInteger)
        return false;
    // Drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
    const double d = std::trunc(v);
    // As the tree reader: out of the range of a 64-bit integer is refused.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
        return false;
    as<Opt<std::int64_t>>(*slot) = std::int64_t(d);
    fill();
    return true;
}

bool Reader::string(Json::string_t& v) {
    if (m_frames.empty())
        return false;
    Frame& top = m_frames.back();
    switch (top.type) {
    case Frame::Skip: return true;
    case Frame::StringArray:
        static_cast<QStringList*>(top.target)->append(QString::fromUtf8(v.data(), qsizetype(v.size())));
        return true;
    case Frame::RecordArray: return false;
    case Frame::Record: break;
    }
    Slot* slot = slotForValue();
    if (!slot)
        return true;
    if (slot->kind == Kind::String) {
        as<Opt<QString>>(*slot) = QString::fromUtf8(v.data(), qsizetype(v.size()));
    } else if (slot->kind == Kind::Date) {
        try {
            as<Opt<DateTime>>(*slot) = DateTime::parse(v);
        } catch (const Exception&) {
            return false;
        }
    } else {
        return false;
    }
    fill();
    return true;
}

bool Reader::openContainer() {
    // The tree's bound: the text may not nest deeper than kMaxJsonDepth.
    if (m_depth >= kMaxJsonDepth)
        return false;
    // Skipped containers count too, so an unknown key cannot hide nesting beyond the bound.
    ++m_depth;
    return true;
}

bool Reader::start_object(std::size_t) {
    if (!openContainer())
        return false;
    if (m_frames.empty()) {
        if (m_started || m_rootIsList)
            return false;
        m_started = true;
        m_rootOpen(*this, m_rootOut);
        return true;
    }
    Frame& top = m_frames.back();
    switch (top.type) {
    case Frame::Skip: ++top.skipDepth; return true;
    case Frame::StringArray: return false;
    // The call pushes a frame and may move m_frames, so top must not be used after it.
    case Frame::RecordArray: top.open(*this, top.target); return true;
    case Frame::Record: break;
    }
    Slot* slot = slotForValue();
    if (!slot) {
        Frame skip;
        skip.type = Frame::Skip;
        // One frame covers the whole unknown value by counting its open containers: for {"a":[1]}
        // the count goes 1, 2, 1, 0, and at 0 the frame is popped.
        skip.skipDepth = 1;
        m_frames.push_back(skip);
        return true;
    }
    if (slot->kind != Kind::Record)
        return false;
    fill();
    slot->ops->open(*this, slot->out);
    return true;
}

bool Reader::start_array(std::size_t) {
    if (!openContainer())
        return false;
    if (m_frames.empty()) {
        if (m_started || !m_rootIsList)
            return false;
        m_started = true;
        Frame list;
        list.type = Frame::RecordArray;
        list.target = m_rootOut;
        list.open = m_rootOpen;
        m_frames.push_back(list);
        return true;
    }
    Frame& top = m_frames.back();
    switch (top.type) {
    case Frame::Skip: ++top.skipDepth; return true;
    case Frame::StringArray:
    case Frame::RecordArray: return false;
    case Frame::Record: break;
    }
    Slot* slot = slotForValue();
    Frame list;
    if (!slot) {
        list.type = Frame::Skip;
        list.skipDepth = 1;
        m_frames.push_back(list);
        return true;
    }
    switch (slot->kind) {
    case Kind::StringList:
        list.type = Frame::StringArray;
        // Creates the list before any element arrives, so [] reads as a present, empty list and
        // not as null.
        list.target = &as<Opt<QStringList>>(*slot).emplace();
        break;
    case Kind::RecordList:
        list.type = Frame::RecordArray;
        // Elements are appended without clearing first; this relies on the record being freshly
        // made and on a repeated key being refused.
        list.target = slot->out;
        list.open = slot->ops->open;
        break;
    case Kind::OptRecordList:
        list.type = Frame::RecordArray;
        list.target = slot->ops->makeList(slot->out);
        list.open = slot->ops->open;
        break;
    default: return false;
    }
    fill();
    m_frames.push_back(list);
    return true;
}

bool Reader::key(Json::string_t& key) {
    Frame& top = m_frames.back();
    if (top.type == Frame::Skip)
        return true;
    const std::string_view text(key);
    const RecordKeys& keys = *top.keys;
    // The writers put keys in table order: try the one after the last first.
    int at = -1;
    // With keys a, b, c in the table and only a, c in the text, b is expected after a, so c is
    // found through the index and the expected position moves to 3, past the end.
    if (top.next < top.slotCount && keys.keys[std::size_t(top.next)] == text) {
        at = top.next;
    } else {
        const auto found = keys.index.find(text);
        if (found != keys.index.end())
            at = found->second;
    }
    top.current = at;
    if (at < 0)
        return true;
    // The shift stays below 64 because pushRecord refuses records with more slots.
    const std::uint64_t bit = std::uint64_t(1) << at;
    // Of a repeated key the tree keeps the last value: leave that to it.
    if (top.seen & bit)
        return false;
    top.seen |= bit;
    top.next = at + 1;
    return true;
}

void Reader::finishRecord(Frame& frame) {
    for (int i = 0; i < frame.slotCount; ++i)
        if (!(frame.filled & (std::uint64_t(1) << i)))
            readAbsent(m_slots[frame.slotBase + std::size_t(i)]);
    // Records nested in this one have already removed their slots, so its own are the last in the
    // vector and cutting back to slotBase leaves the parent's intact.
    m_slots.resize(frame.slotBase);
    --m_records;
}

bool Reader::end_object() {
    --m_depth;
    Frame& top = m_frames.back();
    if (top.type == Frame::Skip) {
        if (--top.skipDepth == 0)
            m_frames.pop_back();
        return true;
    }
    // Must come before the pop, since it reads the frame through a reference into m_frames.
    finishRecord(top);
    m_frames.pop_back();
    return true;
}

bool Reader::end_array() {
    --m_depth;
    Frame& top = m_frames.back();
    // Falls through to the pop for a finished list and for a skipped value whose last container
    // has just closed.
    if (top.type == Frame::Skip && --top.skipDepth > 0)
        return true;
    m_frames.pop_back();
    return true;
}

bool run(Reader& reader, const QByteArray& utf8) {
    // Under AbsentRequiredKeys a missing required key is acceptable, but readAbsent would give up
    // on it, so such texts go straight to the tree reader.
    if (AbsentRequiredKeys::allowed())
        return false;
    try {
        return Reader::Json::sax_parse(utf8.cbegin(), utf8.cend(), &reader);
    } catch (...) {
        // GiveUp, a library failure or anything else: the tree reader decides.
        return false;
    }
}

} // namespace corvane::stream
