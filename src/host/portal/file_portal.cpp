// host/portal/file_portal.cpp
//
// The answer channel, the fallback prompt queue and the request that runs a
// picker on its own named thread. The desktop portal picker itself is in
// file_portal_dbus.cpp.
#include "host/portal/file_portal.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace vumo_ui {

namespace detail {

// One answer travels from the picker's thread (or a prompt) to the receiver.
struct PickChannel {
  // Guards every field below; the picker thread, a prompt and the receiver each lock it.
  std::mutex mutex;
  std::optional<PickReply> reply;
  bool finished = false;  // answered, or the sending side is gone
  // Set once the reply has been handed out, so it is yielded only once.
  bool taken = false;
  // Set when the receiver is destroyed or reassigned; pickers see it through abandoned().
  bool receiver_gone = false;

  // The first answer wins. A send after another send or after close() is dropped, so a prompt
  // answered after its channel closed changes nothing.
  void send(PickReply answer) {
    std::lock_guard lock(mutex);
    if (finished) return;
    reply = std::move(answer);
    finished = true;
  }
  // Ends the channel without a reply; the receiver then yields Closed instead of Pending.
  void close() {
    std::lock_guard lock(mutex);
    finished = true;
  }
  bool abandoned() {
    std::lock_guard lock(mutex);
    return receiver_gone;
  }
};

}  // namespace detail

// ---- FileFilter ----------------------------------------------------------------------

FileFilter FileFilter::named(std::string name) {
  FileFilter filter;
  filter.name_ = std::move(name);
  return filter;
}

// Returns a changed copy so calls chain, e.g. FileFilter::named("CSV").glob("*.csv").
FileFilter FileFilter::glob(std::string pattern) const {
  FileFilter copy = *this;
  copy.patterns_.push_back(std::move(pattern));
  return copy;
}

// ---- PickReceiver -----------------------------------------------------------------------

PickReceiver::PickReceiver(std::shared_ptr<detail::PickChannel> channel)
    : channel_(std::move(channel)) {}
PickReceiver::PickReceiver(PickReceiver&&) noexcept = default;
// Before taking the other channel, marks the old one's receiver gone, so a picker still waiting on
// it can give up.
PickReceiver& PickReceiver::operator=(PickReceiver&& other) noexcept {
  if (this != &other) {
    if (channel_) {
      std::lock_guard lock(channel_->mutex);
      channel_->receiver_gone = true;
    }
    channel_ = std::move(other.channel_);
  }
  return *this;
}

PickReceiver::~PickReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
}

// A moved-from receiver has no channel and yields Closed. Otherwise it yields the reply once, then
// Closed; with no reply it yields Pending until the channel is finished.
PickReply PickReceiver::try_receive() {
  if (!channel_) return PickReply::closed();
  std::lock_guard lock(channel_->mutex);
  if (channel_->reply && !channel_->taken) {
    channel_->taken = true;
    return *channel_->reply;
  }
  return channel_->finished ? PickReply::closed() : PickReply::pending();
}

// ---- SavePrompt ---------------------------------------------------------------------------

SavePrompt::SavePrompt(SaveDialog dialog, std::shared_ptr<detail::PickChannel> channel)
    : dialog_(std::move(dialog)), channel_(std::move(channel)) {}
SavePrompt::SavePrompt(SavePrompt&&) noexcept = default;
// The prompt being replaced closes its channel first, so its receiver ends with Closed rather than
// waiting forever.
SavePrompt& SavePrompt::operator=(SavePrompt&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    dialog_ = std::move(other.dialog_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

// After answer() or cancel() the channel is already reset, so only an unanswered prompt closes
// here.
SavePrompt::~SavePrompt() {
  if (channel_) channel_->close();
}

void SavePrompt::answer(std::string path) {
  if (!channel_) return;
  channel_->send(path.empty() ? PickReply::cancelled() : PickReply::path(std::move(path)));
  // Dropping the channel makes any second answer or cancel a no-op.
  channel_.reset();
}

void SavePrompt::cancel() {
  if (!channel_) return;
  channel_->send(PickReply::cancelled());
  channel_.reset();
}

// ---- SavePromptQueue ----------------------------------------------------------------------

SavePromptQueue& SavePromptQueue::global() {
  // Allocated and never deleted, so detached picker threads can still post after static
  // destruction begins.
  static SavePromptQueue* queue =
      new SavePromptQueue();  // never destroyed: threads may outlive main
  return *queue;
}

void SavePromptQueue::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  attached_ = true;
}

// Queued prompts are swapped out under the lock and destroyed after it is released, each closing
// its receiver's channel.
void SavePromptQueue::detach() {
  std::deque<SavePrompt> dropped;
  {
    std::lock_guard lock(mutex_);
    attached_ = false;
    wake_ = nullptr;
    dropped.swap(prompts_);
  }
  // `dropped` closes its channels here, outside the lock.
}

bool SavePromptQueue::attached() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

// When no window is attached, the prompt is handed back so the caller can report an error. The
// wake callback is copied and called outside the lock.
std::optional<SavePrompt> SavePromptQueue::post(SavePrompt prompt) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (!attached_) return prompt;
    prompts_.push_back(std::move(prompt));
    wake = wake_;
  }
  if (wake) wake();
  return std::nullopt;
}

std::optional<SavePrompt> SavePromptQueue::take() {
  std::lock_guard lock(mutex_);
  if (prompts_.empty()) return std::nullopt;
  SavePrompt prompt = std::move(prompts_.front());
  prompts_.pop_front();
  return prompt;
}

// ---- PickRequest -----------------------------------------------------------------------------

std::string thread_name_for_system(std::string_view name) {
  // Linux limits thread names to 16 bytes including the terminating null.
  constexpr std::size_t MAX_BYTES = 15;
  if (name.size() <= MAX_BYTES) return std::string(name);
  std::size_t cut = MAX_BYTES;
  // Do not split a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

PickRequest PickRequest::save(std::string title, std::string accept_label,
                              std::string suggested_name) {
  PickRequest request;
  request.dialog_.title = std::move(title);
  request.dialog_.accept_label = std::move(accept_label);
  request.dialog_.suggested_name = std::move(suggested_name);
  return request;
}

PickRequest PickRequest::open(std::string title, std::string accept_label) {
  PickRequest request;
  request.dialog_.mode = SaveDialog::Mode::Open;
  request.dialog_.title = std::move(title);
  request.dialog_.accept_label = std::move(accept_label);
  return request;
}

PickRequest& PickRequest::filter(FileFilter filter) {
  dialog_.filters.push_back(std::move(filter));
  return *this;
}

PickRequest& PickRequest::thread_name(std::string name) {
  thread_name_ = std::move(name);
  return *this;
}

PickRequest& PickRequest::picker(Picker picker) {
  picker_ = std::move(picker);
  return *this;
}

PickRequest& PickRequest::prompts(SavePromptQueue& queue) {
  prompts_ = &queue;
  return *this;
}

namespace {

// Runs on a detached thread with its own copy of the dialog. Every path ends the channel with a
// send or a close.
void run_picker(SaveDialog dialog, const std::string& name, const Picker& picker,
                SavePromptQueue& queue, const std::shared_ptr<detail::PickChannel>& channel) {
  ::pthread_setname_np(::pthread_self(), thread_name_for_system(name).c_str());
  PickReply reply;
  try {
    // The abandoned test holds its own reference to the channel, so it stays usable for as long as
    // the picker keeps it.
    reply = picker(PickContext{dialog, [channel] { return channel->abandoned(); }});
  } catch (const std::exception& e) {
    reply = PickReply::error(e.what());
  } catch (...) {
    reply = PickReply::error("the file chooser failed");
  }
  switch (reply.kind) {
    case PickReply::Kind::NeedsPrompt: {
      // The text is copied before the dialog is moved into the prompt.
      const std::string why = reply.text;
      auto unposted = queue.post(SavePrompt(std::move(dialog), channel));
      // A prompt handed back is still alive here, so the error is sent first. When the prompt is
      // destroyed, its close() is a no-op.
      if (unposted) {
        channel->send(PickReply::error("no file chooser is available: " + why));
      }
      return;
    }
    case PickReply::Kind::Pending:
      // A picker that returns Pending is treated as having no answer.
      channel->close();  // a picker that returns has nothing more to say
      return;
    default:
      // Path, Cancelled, Error and Closed are forwarded as the reply.
      channel->send(std::move(reply));
      return;
  }
}

}  // namespace

PickReceiver PickRequest::send() const {
  auto channel = std::make_shared<detail::PickChannel>();
  // A set, non-empty VUMO_PICK_PATH answers at once, without a thread or picker.
  if (const char* fixed = std::getenv("VUMO_PICK_PATH"); fixed != nullptr && *fixed != '\0') {
    channel->send(PickReply::path(fixed));
    return PickReceiver(channel);
  }
  // The request's own picker and queue win; otherwise the portal picker and the global queue are
  // used.
  Picker picker = picker_ ? picker_ : desktop_portal_picker();
  SavePromptQueue& queue = prompts_ ? *prompts_ : SavePromptQueue::global();
  try {
    // The dialog and name are copied into the thread and the queue is passed by reference.
    // Detaching lets the request and receiver go away first; the shared channel stays alive for
    // both sides.
    std::thread(run_picker, dialog_, thread_name_, std::move(picker), std::ref(queue), channel)
        .detach();
  } catch (const std::system_error& e) {
    channel->send(PickReply::error(std::string("could not start the file chooser: ") + e.what()));
  }
  return PickReceiver(channel);
}

}  // namespace vumo_ui
