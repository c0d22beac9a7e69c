// The loopback Google of fake_google.hpp: one fake_web listener whose handler
// takes every request, checks it strictly (fake_google_checks.cpp) and
// answers from the state here (fake_google_answers.cpp).
#include "fakes/fake_google.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "fakes/fake_google_parts.hpp"

namespace fake_google {

// --- the request pipeline -----------------------------------------------------

std::optional<Call> FakeGoogle::Impl::classify(const Request& r, std::string& id_segment) {
  // Only the path decides, so a request with the wrong method is still classified and check() can
  // report it. The slash in the prefix tests keeps a longer sibling path from matching. id_segment
  // is filled for Update and Download alone and stays escaped: "/a%2Fb" after the files path gives
  // "a%2Fb", which perform() decodes later.
  std::optional<Call> call;
  if (r.path == kFilesPath) {
    call = Call::List;
  } else if (r.path == kUploadPath) {
    call = Call::Create;
  } else if (r.path.rfind(std::string(kUploadPath) + "/", 0) == 0) {
    call = Call::Update;
    id_segment = r.path.substr(kUploadPath.size() + 1);
  } else if (r.path.rfind(std::string(kFilesPath) + "/", 0) == 0) {
    call = Call::Download;
    id_segment = r.path.substr(kFilesPath.size() + 1);
  } else if (r.path == kAuthPath) {
    call = Call::Auth;
  } else if (r.path == kTokenPath) {
    call = Call::Token;
  }
  return call;
}

// Before the body: a request scripted to be cut off goes no further.
std::optional<Reply> FakeGoogle::Impl::serve_head(const Request& r) {
  std::lock_guard lock(mutex);
  std::string id_segment;
  std::optional<Call> call = classify(r, id_segment);
  if (!call) return std::nullopt;
  auto it = cut_offs.find(*call);
  // A used-up entry stays in the map at zero, hence the second test. After cut_off_next(call, 2)
  // the first two requests are hung up on and the third goes through to serve().
  if (it == cut_offs.end() || it->second <= 0) return std::nullopt;
  --it->second;
  return hang_up();
}

// Counted as it joins the log, under the log's lock: a test that sees the
// count sees the logged request, and the other way round. Both come before
// the caller gets any answer.
void FakeGoogle::Impl::logged(const Request& r) {
  // The log's lock is already held here and `mutex` comes second. Code holding `mutex` must
  // therefore not ask `web` for its log, or the two threads could wait on each other.
  std::lock_guard lock(mutex);
  std::string id_segment;
  if (std::optional<Call> call = classify(r, id_segment)) ++counts[*call];
}

std::optional<Reply> FakeGoogle::Impl::serve(const Request& r) {
  // Held for the whole request, so checking, using up a fault and changing the files are one step
  // to the test's thread. The helpers called from here rely on it being held.
  std::lock_guard lock(mutex);
  std::string id_segment;
  std::optional<Call> call = classify(r, id_segment);
  std::string what = call ? call_name(*call) : r.method + " " + r.path;
  // These two header rules apply to every request, even one whose path is unknown, so they come
  // before the 404.
  if (auto ua = r.header("user-agent")) violation(what + ": User-Agent header sent (\"" + *ua + "\")");
  if (auto te = r.header("transfer-encoding")) violation(what + ": Transfer-Encoding " + *te + " instead of a length");
  if (!call) {
    violation("unexpected request " + r.method + " " + r.target);
    return drive_error(404, "notFound");
  }
  Reply reply = answer(*call, r, id_segment);
  // Looked at after answer() has run, so the state has changed by the time the reply is marked as
  // held. A scripted reply can be held as well.
  if (auto it = holds.find(*call); it != holds.end() && it->second > 0) {
    --it->second;
    reply.held = true;
  }
  return reply;
}

Reply FakeGoogle::Impl::answer(Call call, const Request& r, const std::string& id_segment) {
  // Checked before the fault queue is looked at, so a request that gets a scripted failure still
  // has its departures recorded.
  std::optional<Reply> refused = check(call, r, id_segment);
  auto& queue = faults[call];
  if (!queue.empty()) {
    // Copied because the pop below would destroy the entry. With left = 2 the first request brings
    // it to 1 and the second to 0, which removes it and lets the next fault in line take over.
    Fault fault = queue.front();
    if (--queue.front().left <= 0) queue.pop_front();
    // An answer lost on its way back: the request still takes effect.
    if (fault.apply && !refused) perform(call, r, id_segment);
    return fault.reply;
  }
  // With no fault queued, a refused request must stop here: perform() relies on check() having
  // found the fields it reads.
  if (refused) return *refused;
  return perform(call, r, id_segment);
}

FakeGoogle::FakeGoogle() : FakeGoogle(Options{}) {}

FakeGoogle::FakeGoogle(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->web = std::make_unique<fake_web::FakeWeb>(fake_web::FakeWeb::Options{impl_->options.ca_file});
  // The callbacks capture the Impl and not `this`. It lives on the heap at a fixed address for as
  // long as the listener runs.
  Impl* impl = impl_.get();
  impl_->web->handler([impl](const Request& r) { return impl->serve(r); });
  impl_->web->early([impl](const Request& r) { return impl->serve_head(r); });
  impl_->web->on_logged([impl](const Request& r) { impl->logged(r); });
}

// The listener goes first: its thread calls into the state below.
FakeGoogle::~FakeGoogle() { impl_->web.reset(); }

std::uint16_t FakeGoogle::port() const { return impl_->web->port(); }
const std::string& FakeGoogle::ca_pem() const { return impl_->web->ca_pem(); }
std::string FakeGoogle::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::string FakeGoogle::auth_url() const { return base_url() + std::string(kAuthPath); }
std::string FakeGoogle::token_url() const { return base_url() + std::string(kTokenPath); }
const FakeGoogle::Options& FakeGoogle::options() const { return impl_->options; }

std::string FakeGoogle::seed_file(std::string content) {
  std::lock_guard lock(impl_->mutex);
  std::string id = impl_->new_id();
  impl_->files.push_back(File{id, impl_->next_time(), std::move(content)});
  return id;
}

void FakeGoogle::seed_file_as(std::string id, std::string content) {
  std::lock_guard lock(impl_->mutex);
  // Ids have to stay unique, since find() is how the other calls and the Drive requests pick out
  // one file.
  if (id.empty() || impl_->find(id) != impl_->files.end())
    throw std::invalid_argument("fake_google: file id empty or taken");
  impl_->files.push_back(File{std::move(id), impl_->next_time(), std::move(content)});
}

void FakeGoogle::set_content(const std::string& id, std::string content) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->find(id);
  if (it == impl_->files.end()) throw std::invalid_argument("fake_google: no file " + id);
  it->content = std::move(content);
  // Changing the content always goes with a fresh time, as in an upload through perform(), so a
  // client comparing times notices the change.
  it->modified_time = impl_->next_time();
}

void FakeGoogle::remove_file(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->find(id);
  if (it == impl_->files.end()) throw std::invalid_argument("fake_google: no file " + id);
  impl_->files.erase(it);
}

// The named files first, in that order; the others keep theirs after them.
void FakeGoogle::reorder(const std::vector<std::string>& ids) {
  std::lock_guard lock(impl_->mutex);
  // With files a, b, c and ids {c, a} the result is c, a, b. Each named file is taken out of the
  // list as it is found, so an id given twice is unknown the second time.
  std::vector<File> front;
  for (const auto& id : ids) {
    auto it = impl_->find(id);
    if (it == impl_->files.end()) throw std::invalid_argument("fake_google: no file " + id);
    front.push_back(std::move(*it));
    impl_->files.erase(it);
  }
  front.insert(front.end(), std::make_move_iterator(impl_->files.begin()), std::make_move_iterator(impl_->files.end()));
  impl_->files = std::move(front);
}

std::vector<File> FakeGoogle::files() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so the caller can read it while the listener goes on
  // changing the files.
  return impl_->files;
}

std::string FakeGoogle::issue_refresh_token() {
  std::lock_guard lock(impl_->mutex);
  return impl_->new_refresh();
}

std::string FakeGoogle::issue_access_token() {
  std::lock_guard lock(impl_->mutex);
  return impl_->new_access();
}

void FakeGoogle::revoke_all() {
  std::lock_guard lock(impl_->mutex);
  // Tokens are marked dead and kept in the map. The checks refuse an unknown token and a dead one
  // alike.
  for (auto& [t, ok] : impl_->refresh) ok = false;
  for (auto& [t, ok] : impl_->access) ok = false;
}

void FakeGoogle::expire_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [t, ok] : impl_->access) ok = false;
}

void FakeGoogle::set_expires_in(std::optional<int> seconds) {
  std::lock_guard lock(impl_->mutex);
  // Read when a token reply is built, so it affects later replies and not tokens already handed
  // out.
  impl_->options.expires_in = seconds;
}

void FakeGoogle::auth_error_next(std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->auth_errors.push_back(std::move(code));
}

void FakeGoogle::fail_next(Call call, fake_web::Reply reply, int times) {
  // Needed because answer() serves an entry before it counts down: one queued with zero left would
  // still be used once.
  if (times <= 0) return;
  std::lock_guard lock(impl_->mutex);
  impl_->faults[call].push_back({std::move(reply), times});
}

void FakeGoogle::fail_after_next(Call call, fake_web::Reply reply, int times) {
  if (times <= 0) return;
  std::lock_guard lock(impl_->mutex);
  // The last field sets `apply`, which makes answer() carry out the request before returning the
  // scripted reply, unless check() refused it.
  impl_->faults[call].push_back({std::move(reply), times, true});
}

void FakeGoogle::cut_off_next(Call call, int times) {
  std::lock_guard lock(impl_->mutex);
  // Repeated calls add up, and a negative number counts as zero so that it cannot cancel ones
  // scripted earlier.
  impl_->cut_offs[call] += std::max(times, 0);
}

void FakeGoogle::hold_next(Call call, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->holds[call] += std::max(times, 0);
}

void FakeGoogle::clear_faults() {
  // Files, tokens, counts and violations stay. Answers already held are not let go by this; that
  // takes release_answers().
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->cut_offs.clear();
  impl_->holds.clear();
  impl_->auth_errors.clear();
}

std::size_t FakeGoogle::count(Call call) const {
  std::lock_guard lock(impl_->mutex);
  // Uses find because a const method cannot let operator[] create the entry; a call not seen yet
  // counts as 0.
  auto it = impl_->counts.find(call);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<fake_web::Request> FakeGoogle::requests() const { return impl_->web->requests(); }

bool FakeGoogle::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->web->wait_for_requests(n, timeout);
}

// Empties the log only. The totals behind count() are kept here and run on.
void FakeGoogle::clear_requests() { impl_->web->clear_requests(); }
void FakeGoogle::hold_answers() { impl_->web->hold_answers(); }
void FakeGoogle::release_answers() { impl_->web->release_answers(); }
void FakeGoogle::release_logged() { impl_->web->release_logged(); }

std::vector<std::string> FakeGoogle::violations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->violations;
}

void FakeGoogle::clear_violations() {
  std::lock_guard lock(impl_->mutex);
  impl_->violations.clear();
}

}  // namespace fake_google
