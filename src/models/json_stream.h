#pragma once

// Reads records straight from the JSON parser's events, without the tree.
//
// This is the fast path of the records' text readers (parseMessage,
// parseDevice, parseNetworkList, ...: readRecordText below): the status
// record and the account service's answers, whose lists carry every
// membership of every network. It takes only text that the tree reader
// accepts as it is, and then gives the same records: at the first value that
// the tree reader would refuse, or that it would read some other way than the
// plain one (a key given twice, nesting at or near a bound, text that is not
// JSON), it gives up and answers null. The caller then reads the text again
// through the tree, which decides, and fails with its own texts.
//
// Its reader handles the field types of every record whose fromJson is
// readRecord alone (CORVANE_DEFINE_JSON).

#include "models/json_codec.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::stream {

enum class Kind : std::uint8_t { String, Integer, Boolean, StringList, Date, Record, RecordList, OptRecordList };

class Reader;

// What a reader needs of a field that holds records of type U.
struct RecordOps {
    // Ptr<U>: makes the record and reads it. RecordList<U> (the list itself):
    // appends a record and reads it.
    void (*open)(Reader&, void* out);
    // Opt<RecordList<U>>: makes the list and answers it.
    void* (*makeList)(void* out);
    // The field read as absent.
    void (*clear)(void* out);
};

// One field of a record being read.
struct Slot {
    Kind kind;
    Rule rule;
    void* out;
    const RecordOps* ops = nullptr;
};

// The keys of a record type, in table order, found by text.
struct RecordKeys {
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, int> index;
};

class KeyCollector {
public:
    explicit KeyCollector(RecordKeys& out) : m_out(out) {}
    template <typename F> void operator()(const char* key, F&, Rule) {
        m_out.index.emplace(key, int(m_out.keys.size()));
        m_out.keys.emplace_back(key);
    }

private:
    RecordKeys& m_out;
};

template <typename T> const RecordKeys& keysOf() {
    static const RecordKeys keys = [] {
        RecordKeys out;
        KeyCollector collector(out);
        T record;
        T::fields(collector, record);
        return out;
    }();
    return keys;
}

template <typename U> struct OpsOf {
    static void openRecord(Reader& r, void* out);
    static void openElement(Reader& r, void* list);
    static void* makeList(void* out) { return &static_cast<Opt<RecordList<U>>*>(out)->emplace(); }
    static void clearRecord(void* out) { static_cast<Ptr<U>*>(out)->reset(); }
    static void clearList(void* out) { static_cast<RecordList<U>*>(out)->clear(); }
    static void clearOptList(void* out) { static_cast<Opt<RecordList<U>>*>(out)->reset(); }
    static constexpr RecordOps record{&openRecord, nullptr, &clearRecord};
    static constexpr RecordOps list{&openElement, nullptr, &clearList};
    static constexpr RecordOps optList{&openElement, &makeList, &clearOptList};
};

// Lists the fields of one record as slots.
class Binder {
public:
    explicit Binder(std::vector<Slot>& out) : m_slots(out) {}
    void operator()(const char*, Opt<QString>& out, Rule rule) { add(Kind::String, rule, &out); }
    void operator()(const char*, Opt<std::int64_t>& out, Rule rule) { add(Kind::Integer, rule, &out); }
    void operator()(const char*, Opt<bool>& out, Rule rule) { add(Kind::Boolean, rule, &out); }
    void operator()(const char*, Opt<QStringList>& out, Rule rule) { add(Kind::StringList, rule, &out); }
    void operator()(const char*, Opt<DateTime>& out, Rule rule) { add(Kind::Date, rule, &out); }
    template <typename U> void operator()(const char*, Ptr<U>& out, Rule rule) {
        add(Kind::Record, rule, &out, &OpsOf<U>::record);
    }
    template <typename U> void operator()(const char*, RecordList<U>& out, Rule rule) {
        add(Kind::RecordList, rule, &out, &OpsOf<U>::list);
    }
    template <typename U> void operator()(const char*, Opt<RecordList<U>>& out, Rule rule) {
        add(Kind::OptRecordList, rule, &out, &OpsOf<U>::optList);
    }

private:
    void add(Kind kind, Rule rule, void* out, const RecordOps* ops = nullptr) {
        m_slots.push_back(Slot{kind, rule, out, ops});
    }
    std::vector<Slot>& m_slots;
};

// The parser's event handler (nlohmann's SAX interface). Each handler
// answers false to stop the parse when the text leaves the plain path.
class Reader {
public:
    using Json = nlohmann::json;

    bool null();
    bool boolean(bool v);
    bool number_integer(Json::number_integer_t v);
    bool number_unsigned(Json::number_unsigned_t v);
    bool number_float(Json::number_float_t v, const Json::string_t&);
    bool string(Json::string_t& v);
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t);
    bool key(Json::string_t& key);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array();
    template <typename E> bool parse_error(std::size_t, const std::string&, const E&) { return false; }

    // The root: a record of type T, or a list of them.
    template <typename T> void expectRecord(Ptr<T>& root) {
        m_rootOpen = &OpsOf<T>::openRecord;
        m_rootOut = &root;
        m_rootIsList = false;
    }
    template <typename T> void expectList(RecordList<T>& root) {
        m_rootOpen = &OpsOf<T>::openElement;
        m_rootOut = &root;
        m_rootIsList = true;
    }

    // Starts reading a record of type T into `record` (made fresh).
    template <typename T> void pushRecord(T* record) {
        if (++m_records > kMaxRecordDepth)
            throw GiveUp();
        Frame frame;
        frame.type = Frame::Record;
        frame.keys = &keysOf<T>();
        frame.slotBase = m_slots.size();
        Binder binder(m_slots);
        T::fields(binder, *record);
        frame.slotCount = int(m_slots.size() - frame.slotBase);
        // The slots read are kept as bits of one word.
        if (frame.slotCount > 64)
            throw GiveUp();
        m_frames.push_back(frame);
    }

    // Thrown inside the reader to leave the plain path.
    struct GiveUp {};

private:
    struct Frame {
        enum Type : std::uint8_t { Record, RecordArray, StringArray, Skip } type;
        const RecordKeys* keys = nullptr; // Record
        std::size_t slotBase = 0;         // Record: its first slot
        int slotCount = 0;                // Record
        int current = -1;                 // Record: the slot of the last key, -1 for a key not read
        int next = 0;                     // Record: the slot expected next in text order
        std::uint64_t seen = 0;           // Record: the slots whose key came
        std::uint64_t filled = 0;         // Record: the slots that got a value other than null
        void* target = nullptr;           // RecordArray: the list; StringArray: the QStringList
        void (*open)(Reader&, void*) = nullptr; // RecordArray: appends and reads an element
        int skipDepth = 0;                // Skip: containers still open
    };

    // The slot that the value now arriving goes to, or null when the top is
    // not a record's key (an unknown key: the value is passed over).
    Slot* slotForValue();
    // The slot a scalar value goes to; null with `goOn` set where the value
    // is not read: true to go on (a skipped value, a key not read), false to
    // give up (no scalar may stand there).
    Slot* scalarSlot(bool& goOn);
    // Marks the slot of the last key as read.
    void fill();
    bool openContainer();
    void finishRecord(Frame& frame);

    std::vector<Frame> m_frames;
    std::vector<Slot> m_slots;
    int m_depth = 0;   // containers open, as the tree's bound counts them
    int m_records = 0; // records open
    void (*m_rootOpen)(Reader&, void*) = nullptr;
    void* m_rootOut = nullptr;
    bool m_rootIsList = false;
    bool m_started = false;
};

template <typename U> void OpsOf<U>::openRecord(Reader& r, void* out) {
    auto record = std::make_shared<U>();
    U* raw = record.get();
    *static_cast<Ptr<U>*>(out) = std::move(record);
    r.pushRecord<U>(raw);
}

template <typename U> void OpsOf<U>::openElement(Reader& r, void* list) {
    auto& records = *static_cast<RecordList<U>*>(list);
    records.append(std::make_shared<U>());
    r.pushRecord<U>(records.back().get());
}

// Runs the reader over `utf8`; true when it read the whole text on the plain path.
bool run(Reader& reader, const QByteArray& utf8);

template <typename T> Ptr<T> readRecord(const QByteArray& utf8) {
    Ptr<T> root;
    Reader reader;
    reader.expectRecord(root);
    return run(reader, utf8) ? root : nullptr;
}

template <typename T> std::optional<RecordList<T>> readList(const QByteArray& utf8) {
    RecordList<T> root;
    Reader reader;
    reader.expectList(root);
    if (!run(reader, utf8))
        return std::nullopt;
    return root;
}

} // namespace corvane::stream

namespace corvane {

// parseRecord and parseRecordList with the fast path first: the text is read
// through the tree (which decides, and gives the failure texts) only when it
// leaves the plain path. For records whose fromJson is readRecord alone.
template <typename T> Ptr<T> readRecordText(const QByteArray& utf8) {
    if (Ptr<T> record = stream::readRecord<T>(utf8))
        return record;
    return parseRecord<T>(utf8);
}

template <typename T> RecordList<T> readRecordListText(const QByteArray& utf8) {
    if (std::optional<RecordList<T>> records = stream::readList<T>(utf8))
        return std::move(*records);
    return parseRecordList<T>(utf8);
}

} // namespace corvane
