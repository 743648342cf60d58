#include "gateway/kx_query.h"

#include <cmath>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "gateway/gateway_settings.h"
#include "gateway/pub_func.h"
#include "gateway/query_gate_log.h"
#include "gateway/report_timeout.h"
#include "gateway/tuxedo_client.h"
#include "platform/os/os.h"

namespace gtquery {

// ---- TKxSqlLines

void TKxSqlLines::Clear() {
    lines_.clear();
    if (changed_) changed_();
}

void TKxSqlLines::Add(const std::string& line) {
    lines_.push_back(line);
    if (changed_) changed_();
}

// An empty line between breaks is kept, but a break at the very end adds none: "a\r\n\nb" gives
// "a", "" and "b", while "a\r\n" gives just "a". The change callback runs once, after the last
// line is in, so parameters are built from the whole text.
void TKxSqlLines::SetText(const std::string& text) {
    lines_.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == std::string::npos) {
            lines_.push_back(text.substr(i));
            break;
        }
        lines_.push_back(text.substr(i, e - i));
        // CR LF counts as one break and is stepped over by 2; a lone CR or LF by 1.
        i = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
    }
    if (changed_) changed_();
}

std::string TKxSqlLines::Text() const {
    std::string s;
    for (const std::string& l : lines_) {
        s += l;
        s += "\r\n";
    }
    return s;
}

// ---- TKxField

TKxField::TKxField(TKxDataSet& owner, int index, const TKxFieldDef& def) : owner_(&owner), index_(index), def_(def) {}

// Read afresh on each call, so the same field object follows the cursor from row to row.
Variant TKxField::AsVariant() const { return owner_->FieldValue(index_); }

std::string TKxField::AsString() const { return AsVariant().AsString(); }

int32_t TKxField::AsInteger() const {
    Variant v = AsVariant();
    return v.IsNull() ? 0 : v.AsInteger();
}

int64_t TKxField::AsLargeInt() const {
    Variant v = AsVariant();
    return v.IsNull() ? 0 : v.AsInt64();
}

double TKxField::AsFloat() const {
    Variant v = AsVariant();
    return v.IsNull() ? 0.0 : v.AsFloat();
}

double TKxField::AsDateTime() const {
    Variant v = AsVariant();
    return v.IsNull() ? 0.0 : v.AsDateTime();
}

bool TKxField::AsBoolean() const {
    Variant v = AsVariant();
    return v.IsNull() ? false : v.AsBoolean();
}

void TKxField::SetValue(const Variant& value) { owner_->SetFieldValue(index_, value); }

// ---- TKxDataSet: properties

TKxDataSet::TKxDataSet(const GatewayEnv& env, std::string name)
    : env_(env), name_(std::move(name)), sql_([this] { SqlChanged(); }) {}

TKxDataSet::~TKxDataSet() = default;

void TKxDataSet::SetConnectNO(int32_t v) { connectNo_ = v < 0 ? -v : v; }
void TKxDataSet::SetBeginDate(int32_t v) { beginDate_ = v < 0 ? -v : v; }
void TKxDataSet::SetEndDate(int32_t v) { endDate_ = v < 0 ? -v : v; }
void TKxDataSet::SetTimeOut(int32_t v) {
    if (v >= 0) timeOut_ = v;
}

// Returns the first match. The pointer goes into params_, which is emptied and refilled whenever
// the SQL lines change, so it must not be kept across such a change.
TKxParam* TKxDataSet::FindParam(const std::string& name) {
    for (TKxParam& p : params_)
        if (SameTextAscii(p.Name, name)) return &p;
    return nullptr;
}

TKxParam& TKxDataSet::ParamByName(const std::string& name) {
    if (TKxParam* p = FindParam(name)) return *p;
    throw Failure("Parameter '" + name + "' not found");
}

// Runs on every Clear, Add and SetText. Clear leaves no text and so drops all parameter values;
// set them after the lines that name them are in.
void TKxDataSet::SqlChanged() {
    RebuildParams();
    fieldDefsStale_ = true;
}

namespace {

bool IsQuoteChar(char c) { return c == '\'' || c == '"' || c == '`'; }
// These six characters, or the end of the text, end a name. Any other character becomes part of
// it.
bool EndsParamName(char c) { return c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == ';'; }

}  // namespace

void TKxDataSet::RebuildParams() {
    // A text without a colon names no parameter: the per-row statements skip the scan.
    bool colon = false;
    for (size_t l = 0; l < sql_.Count() && !colon; ++l) colon = sql_[l].find(':') != std::string::npos;
    if (!colon) {
        params_.clear();
        return;
    }
    std::string text = sql_.Text();
    TKxParams old = std::move(params_);
    params_.clear();
    if (sql_.Count() == 0) return;
    // The quote that opened the literal we are in (0 outside): each kind only closes its own, so a '"'
    // inside a '...' text (a counter value) is a character and cannot turn a later ':' into a
    // parameter.
    char open = 0;
    auto quote = [&open](char q) {
        if (open == 0)
            open = q;
        else if (open == q)
            open = 0;
    };
    size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        if (IsGbkLeadByte(static_cast<unsigned char>(c)) && i + 1 < n) {
            i += 2;
            continue;
        }
        if (IsQuoteChar(c)) {
            quote(c);
            ++i;
            continue;
        }
        if (c == ':' && open == 0) {
            if (i + 1 < n && text[i + 1] == ':') {
                i += 2;
                continue;
            }
            size_t j = i + 1;
            while (j < n && !EndsParamName(text[j])) {
                if (IsGbkLeadByte(static_cast<unsigned char>(text[j])) && j + 1 < n) {
                    j += 2;
                    continue;
                }
                if (IsQuoteChar(text[j])) quote(text[j]);
                ++j;
            }
            std::string name = text.substr(i + 1, j - i - 1);
            if (!name.empty() && IsQuoteChar(name[0])) {
                char q = name[0];
                name.erase(0, 1);
                if (!name.empty() && name.back() == q) name.pop_back();
            }
            if (!name.empty()) {
                TKxParam p;
                p.Name = name;
                for (const TKxParam& o : old)
                    if (SameTextAscii(o.Name, name)) {
                        p.Value = o.Value;
                        break;
                    }
                params_.push_back(std::move(p));
            }
            i = j;
            continue;
        }
        ++i;
    }
}

// ---- request

int32_t TKxDataSet::ExecuteGatewayRequest(int requestKind) {
    // A request needs a query name or an SQL text.
    queryName_ = Trim(queryName_);
    std::string sqlText = overrideSql_ ? *overrideSql_ : PreparedSqlText();
    if (queryName_.empty() && Trim(sqlText).empty()) throw Failure("请指定查询名或SQL语句！");

    // The service: select or execute, the x forms with a session, and the connection-number lookup of
    // a dated or named query, which may also ask that nothing be sent.
    bool isSelect = !closeSelectSql_ && sqlText.find("update") == std::string::npos &&
                    sqlText.find("insert") == std::string::npos && sqlText.find("delete") == std::string::npos;
    std::string sessionId = env_.variables.Get("vc_session_id").value_or("");
    bool session = !sessionId.empty();
    std::string service = ChooseGatewayService(isSelect, session, std::nullopt);
    int32_t n = 0;
    if (beginDate_ != 0 || endDate_ != 0 || !q7QueryName_.empty()) {
        n = GetConnectNoFromMem(env_.variables, beginDate_, endDate_, q7QueryName_);
        if (n == kGatewayLookupSendNothing) return kGatewayLookupSendNothing;
        service = ChooseGatewayService(isSelect, session, n);
        if (n == kGatewayLookupSuperQuery) n = 0;
    }
    int32_t connectNo = n != 0 ? n : connectNo_;

    // The message: the session wrapper when the service wants one, the signature, the package (kept
    // for the error texts of a bad reply).
    const GatewaySignatureSettings& signature = env_.settings.Signature();
    uint32_t seed = env_.settings.Seed();
    std::string package = BuildExecSQLPackage(sqlText, requestKind, queryName_, queryCondition_, connectNo, params_);
    lastPackage_ = package;
    std::string message;
    if (IsSessionGatewayService(service)) message = GatewaySessionWrapper(sessionId);
    message += SignGatewayPackage(package, seed, signature);
    message += package;

    // The round trip, traced; its reply holds the request's buffers and context until the request ends.
    TQueryGateRequestTrace trace(env_, queryName_, sqlText);
    TTuxedoReply reply = CallTuxedoService(service, message, trace, env_.variables);

    // A query's rows are read in the receive buffer itself: the store keeps it instead of a copy.
    TReplyBuffer handed(nullptr, nullptr);
    if (requestKind == kGatewayQuery) handed = reply.TakeData();
    int32_t result =
        ParseReply(requestKind, handed ? handed.get() : reply.Data(), reply.Length(), handed ? &handed : nullptr);
    trace.ReplyFormat(store_.Format() == kFormatXml);

    // An overlong call is recorded in the database.
    if (IsOverlongCall(reply.CallMs(), timeOut_)) ReportTimeout(*this, reply.CallMs());
    return result;
}

int32_t TKxDataSet::ParseDBDatas(int requestKind, const char* reply, size_t length) {
    return ParseReply(requestKind, reply, length, nullptr);
}

int32_t TKxDataSet::ParseReply(int requestKind, const char* reply, size_t length, TReplyBuffer* owned) {
    std::string flag = env_.variables.Get("Sysparameter62395").value_or("");
    try {
        if (requestKind == kGatewayQuery) {
            if (!IsGatewayDataReply(reply, length))
                throw Failure("返回数据不正确[" + GatewayReplyText(reply, length) + "]\r\n");
            try {
                if (owned)
                    store_.LoadRows(std::move(*owned), length);
                else
                    store_.LoadRows(reply, length);
            } catch (...) {
                throw Failure("解析发生异常2[" + std::to_string(store_.Format()) +
                              "]:" + FailureMessage(std::current_exception()));
            }
            return 0;
        }
        std::string text = GatewayReplyText(reply, length);
        if (text.find("<PARAMSPKG") != std::string::npos) {
            ReadOutputParams(text, params_);
            return ReadRowCount(text);
        }
        if (IsGatewayDataReply(reply, length)) return 0;
        throw Failure("返回数据不正确[" + text + "]\r\n");
    } catch (...) {
        std::string text = FailureMessage(std::current_exception());
        std::string wrapped = std::string(requestKind == kGatewayQuery ? "查询失败[" : "执行失败[") +
                              std::to_string(length) + "]:" + text;
        if (text.find("ORA-03114") == std::string::npos && flag != "1") wrapped += "\r\n" + lastPackage_;
        throw Failure(wrapped);
    }
}

// ---- open and close

void TKxDataSet::SetActive(bool active) {
    // Setting the present state again does nothing, so a second Open sends no request; close first
    // to fetch fresh rows.
    if (active == active_) return;
    if (active)
        InternalOpen();
    else
        InternalClose();
}

void TKxDataSet::InternalOpen() {
    // Outside the try block, so a request failure reaches the caller without the InternalOpen
    // prefix. The dataset is still inactive at this point.
    int32_t r = ExecuteGatewayRequest(kGatewayQuery);
    // When the lookup asks that nothing be sent, the open still goes on, over a cleared store,
    // instead of failing.
    if (r == kGatewayLookupSendNothing) store_.Clear();
    // In automatic-update mode the row-id column of a rewritten select gets no field.
    store_.Columns().RowIdColumn =
        (autoUpdateMode_ == apAfterPost && !updateTable_.empty()) ? store_.Columns().IndexOf(kRowIdColumnName) : -1;
    // Shown in the error text to tell where an open failed: 2 definitions, 3 field objects, 5 and
    // 6 the column binding, 7 the state change and the move to the first row.
    int step = 2;
    try {
        fieldDefs_.clear();
        const TKxDBFields& cols = store_.Columns();
        size_t added = 0;
        try {
            for (size_t i = 0; i < cols.Count(); ++i) {
                if (static_cast<int>(i) == cols.RowIdColumn) continue;
                TKxFieldDef def;
                def.Name = cols[i].Name;
                def.DataType = cols[i].DataType;
                bool text = def.DataType == ftString || def.DataType == ftFixedChar || def.DataType == ftWideString;
                // Only the three text types carry a size; the others get 0.
                def.Size = text ? cols[i].Width : 0;
                def.Required = cols[i].Required;
                def.InternalCalc = cols[i].InternalCalc;
                fieldDefs_.push_back(std::move(def));
                ++added;
            }
        } catch (...) {
            std::string names;
            for (size_t i = 0; i < cols.Count(); ++i) names += cols[i].Name + ";";
            throw Failure("InternalInitFieldDefs Error[" + std::to_string(added) + "][" +
                          std::to_string(store_.Format()) + "]\r\n" + names);
        }
        step = 3;
        fields_.clear();
        for (size_t i = 0; i < fieldDefs_.size(); ++i)
            fields_.push_back(std::make_unique<TKxField>(*this, static_cast<int>(i), fieldDefs_[i]));
        step = 5;
        fieldColumns_.assign(fields_.size(), -1);
        step = 6;
        // Field positions and column indexes can differ because the row-id column is left out.
        // With columns A, row id, B, field 1 is B and is bound to column 2.
        for (size_t i = 0; i < fields_.size(); ++i) fieldColumns_[i] = cols.IndexOf(fieldDefs_[i].Name);
        step = 7;
        fieldDefsStale_ = false;
        // Must be set before First, which throws on an inactive dataset.
        active_ = true;
        state_ = TKxDataSetState::Browse;
        First();
    } catch (...) {
        // Back to inactive, so that Open can be tried again; SetActive would otherwise return at
        // once.
        active_ = false;
        state_ = TKxDataSetState::Inactive;
        throw Failure("InternalOpen[" + std::to_string(step) + "] Error:" + FailureMessage(std::current_exception()));
    }
}

void TKxDataSet::InternalClose() {
    int step = 1;
    try {
        state_ = TKxDataSetState::Inactive;
        // Closing drops values that were edited but not posted.
        editValues_.clear();
        editRow_ = -1;
        step = 2;
        store_.Clear();
        step = 3;
        // Frees the field objects, which ends the life of every TKxField pointer or reference
        // handed out.
        fields_.clear();
        fieldColumns_.clear();
        fieldDefs_.clear();
        active_ = false;
        eof_ = bof_ = true;
    } catch (...) {
        // The dataset counts as closed even when the cleanup fails.
        active_ = false;
        throw Failure("TKxDataSet Close Error[" + std::to_string(step) + "]" +
                      FailureMessage(std::current_exception()));
    }
}

int32_t TKxDataSet::ExecSQL() {
    // One value is shared by both events, so BeforeExecute can leave something for AfterExecute to
    // pick up. If BeforeExecute throws, nothing is sent. AfterExecute also runs when the lookup
    // asked that nothing be sent.
    Variant ownerData;
    if (BeforeExecute) BeforeExecute(*this, ownerData);
    int32_t r = ExecuteGatewayRequest(kGatewayExecute);
    if (AfterExecute) AfterExecute(*this, ownerData);
    return r;
}

// ---- navigation

void TKxDataSet::CheckActive() const {
    if (!active_) throw Failure("Cannot perform this operation on a closed dataset");
}

void TKxDataSet::First() {
    CheckActive();
    // The store is placed ahead of its rows and then stepped once onto the first. With no rows the
    // step fails and both Eof and Bof are true.
    store_.First();
    bool ok = store_.Next();
    eof_ = !ok;
    bof_ = true;
}

void TKxDataSet::Last() {
    CheckActive();
    // Mirror of First: placed behind the rows, then one step back. Eof is true while the cursor
    // stands on the last row.
    store_.Last();
    bool ok = store_.Prior();
    eof_ = true;
    bof_ = !ok;
}

void TKxDataSet::Next() {
    CheckActive();
    // Eof is set by the step that fails, not on reaching the last row. With three rows, two calls
    // after First reach row 3 and the third sets Eof, so a loop on Eof sees every row.
    if (store_.Next())
        bof_ = false;
    else
        eof_ = true;
}

void TKxDataSet::Prior() {
    CheckActive();
    if (store_.Prior())
        eof_ = false;
    else
        bof_ = true;
}

int TKxDataSet::RecordCount() const { return active_ ? store_.RowCount() : 0; }

int TKxDataSet::RecNo() const { return active_ ? store_.RecordNumber() : 0; }

void TKxDataSet::SetRecNo(int r) {
    CheckActive();
    // Record numbers start at 1; one out of range leaves the cursor and both flags unchanged.
    if (r < 1 || r > store_.RowCount()) return;
    store_.SetRecordNumber(r);
    eof_ = bof_ = false;
}

TKxBookmark TKxDataSet::GetBookmark() const { return store_.Bookmark(); }

void TKxDataSet::GotoBookmark(const TKxBookmark& bookmark) {
    CheckActive();
    store_.GotoBookmark(bookmark);
    eof_ = bof_ = false;
}

TKxField& TKxDataSet::Fields(int i) {
    if (i < 0 || i >= FieldCount()) throw Failure("List index out of bounds (" + std::to_string(i) + ")");
    return *fields_[static_cast<size_t>(i)];
}

TKxField* TKxDataSet::FindField(const std::string& name) {
    for (auto& f : fields_)
        if (SameTextAscii(f->FieldName(), name)) return f.get();
    return nullptr;
}

TKxField& TKxDataSet::FieldByName(const std::string& name) {
    if (TKxField* f = FindField(name)) return *f;
    throw Failure("Field '" + name + "' not found");
}

// Looks in order at the edited value, then the stored row. Null is the answer when there is no
// current record or the field has no column.
Variant TKxDataSet::FieldValue(int fieldIndex) {
    if (fieldIndex < 0 || fieldIndex >= FieldCount()) throw Failure("InternalGetIndex错误！");
    size_t i = static_cast<size_t>(fieldIndex);
    if ((state_ == TKxDataSetState::Edit || state_ == TKxDataSetState::Insert) && i < editValues_.size() &&
        editValues_[i])
        return *editValues_[i];
    // A field not yet filled in a new row reads as null; without this line it would show the value
    // of the stored row under the cursor.
    if (state_ == TKxDataSetState::Insert) return Variant();
    if (!store_.HasCurrent()) return Variant();
    int column = fieldColumns_[i];
    if (column < 0) return Variant();
    return store_.ColumnValue(store_.CurrentIndex(), column, fieldDefs_[i].DataType, fieldDefs_[i].Name);
}

}  // namespace gtquery
