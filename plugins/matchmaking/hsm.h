#pragma once
// A small generic hierarchical state machine.
//
// States and transitions are immutable data with static storage; the machine
// holds only its owner, its name, the current state and an event formatter.
// An event selects the first matching transition of the current state or of
// its nearest ancestor that lists it. Carrying out a transition leaves the
// states up to the common ancestor (innermost first), runs the action, enters
// the states down to the target (outermost first) and then follows initial
// transitions. Exit handlers still see their own state as the current one,
// entry handlers already do, and the action sees the common ancestor.
//
// Handlers may dispatch further events while a transition runs. Such a nested
// dispatch runs a whole transition from the state reached so far. When it
// leaves the machine where the outer transition had brought it (an internal
// transition, a transition to the current state, or one that came back), the
// outer transition goes on with its remaining entries. When it moved the
// machine elsewhere, the outer transition ends there: its remaining entries
// lie below a state that is no longer active, and entering them would leave
// states entered without exit (or exited without entry).
//
// The machine keeps no lock: calls into one owner never overlap.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Drex::Hsm {

template <typename Owner, typename Event>
class StateMachine;

template <typename Owner, typename Event>
struct State;

// A plain function, not bound to any object; it reaches the owner and the
// current state through the machine. Empty (null) handlers are skipped.
template <typename Owner, typename Event>
using Handler = void (*)(const StateMachine<Owner, Event>&);

template <typename Owner, typename Event>
struct Transition {
    Event event{};                                // empty in an initial transition
    const State<Owner, Event>* target = nullptr;  // none: internal transition
    Handler<Owner, Event> action = nullptr;       // runs between exits and entries
};

template <typename Owner, typename Event>
struct State {
    std::string name;
    const State* parent = nullptr;  // none for the root
    Handler<Owner, Event> onEntry = nullptr;
    Handler<Owner, Event> onExit = nullptr;
    Transition<Owner, Event> initial{};                 // target: the sub-state entered from above, or none
    std::vector<Transition<Owner, Event>> transitions;  // first match wins
};

template <typename Owner, typename Event>
class StateMachine {
public:
    using StateType = State<Owner, Event>;
    using TransitionType = Transition<Owner, Event>;
    using HandlerType = Handler<Owner, Event>;
    using EventFormatter = std::function<std::string(const Event&)>;

    StateMachine(Owner* owner, std::string name, const StateType* initialState, EventFormatter eventFormatter)
        : owner_(owner),
          name_(std::move(name)),
          current_(initialState),
          eventFormatter_(std::move(eventFormatter)) {}

    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    Owner* GetOwner() const { return owner_; }
    const std::string& GetName() const { return name_; }
    const StateType* GetCurrent() const { return current_; }

    // Renders an event for diagnostics; the empty text without a formatter.
    std::string FormatEvent(const Event& event) const {
        return eventFormatter_ ? eventFormatter_(event) : std::string();
    }

    // Enters the machine: the current state's entry handler, then its initial
    // transitions. Does nothing on a stopped machine.
    void Start() {
        const StateType* state = current_;
        if (state == nullptr) return;
        Run(state->onEntry);
        if (current_ != state) return;  // a nested transition already took the machine on
        DoInitialTransition();
    }

    // Leaves every active state, innermost first; afterwards no state is current.
    void Stop() {
        while (const StateType* state = current_) {
            Run(state->onExit);
            // An exit handler that moved the machine leaves its new states to
            // this loop, so that every state entered is also left.
            if (current_ == state) current_ = state->parent;
        }
    }

    // True when a transition was found and carried out; false when the event
    // was ignored (nothing runs, nothing changes).
    bool HandleEvent(const Event& event) {
        for (const StateType* state = current_; state != nullptr; state = state->parent) {
            for (const TransitionType& transition : state->transitions) {
                if (transition.event == event) return DoTransition(transition);
            }
        }
        return false;
    }

    // Carries out one transition (also an initial one). False only when the
    // current state and the target belong to different trees.
    bool DoTransition(const TransitionType& transition) {
        const StateType* target = transition.target;
        if (target == nullptr || target == current_) {
            // Internal, or to the current state: not a re-entry.
            Run(transition.action);
            return true;
        }
        const StateType* ancestor = CommonAncestor(current_, target);
        if (ancestor == nullptr) return false;

        while (current_ != ancestor) {
            const StateType* leaving = current_;
            Run(leaving->onExit);
            if (current_ != leaving) return true;  // superseded by a nested transition
            current_ = leaving->parent;
        }

        Run(transition.action);
        if (current_ != ancestor) return true;  // superseded by a nested transition

        bool entered = false;
        while (current_ != target) {
            // The next state to enter is the ancestor of the target (or the
            // target) whose parent is the current state.
            const StateType* entering = target;
            while (entering != nullptr && entering->parent != current_) entering = entering->parent;
            if (entering == nullptr) return true;  // unreachable while the chain is intact
            current_ = entering;
            entered = true;
            Run(entering->onEntry);
            if (current_ != entering) return true;  // superseded by a nested transition
        }

        if (entered) DoInitialTransition();
        return true;
    }

    // Follows the current state's initial transition, and the target's in
    // turn, down to a state that has none. An initial transition whose target
    // is not a proper descendant of its state is ignored.
    void DoInitialTransition() {
        const StateType* state = current_;
        if (state == nullptr) return;
        const TransitionType& initial = state->initial;
        if (initial.target == nullptr) return;
        for (const StateType* above = initial.target->parent; above != nullptr; above = above->parent) {
            if (above == state) {
                // Enters down to the target, whose own initial transition then
                // follows from the end of DoTransition.
                DoTransition(initial);
                return;
            }
        }
    }

private:
    void Run(HandlerType handler) const {
        if (handler != nullptr) handler(*this);
    }

    static int Depth(const StateType* state) {
        int depth = 0;
        for (; state != nullptr; state = state->parent) ++depth;
        return depth;
    }

    // The lowest state that is an ancestor of (or equal to) both; none when
    // they lie in different trees or either is none.
    static const StateType* CommonAncestor(const StateType* a, const StateType* b) {
        int depthA = Depth(a);
        int depthB = Depth(b);
        for (; depthA > depthB; --depthA) a = a->parent;
        for (; depthB > depthA; --depthB) b = b->parent;
        while (a != b) {
            a = a->parent;
            b = b->parent;
        }
        return a;
    }

    Owner* owner_;
    std::string name_;
    const StateType* current_;
    EventFormatter eventFormatter_;
};

}  // namespace Drex::Hsm
