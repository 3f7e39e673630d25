#include "screens/home/sync_loop.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "platform/ui_service.h"
#include "screens/home/shell_flags.h"
#include "screens/home/user_actions.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/settlement.h"
#include "widgets/theme.h"

#include <QPointer>
#include <QTimer>

#include <exception>

namespace corvane {

namespace {

const QString kUnknown = connectionStatusText(ConnectionStatus::unknown);
const QString kDisconnecting = connectionStatusText(ConnectionStatus::disconnecting);
// What VpnApi::status answers when the tunnel plugin could not be asked.
const QString kStatusError = QStringLiteral("error");

bool hasEndpoint(const VPN& vpn) { return vpn.current && !vpn.current->endpoint.value_or(QString()).isEmpty(); }

QString deviceOf(const VPN& vpn) { return vpn.deviceid.value_or(QString()); }

QString nameOf(const Ptr<VPN>& vpn) { return vpn ? vpn->netName.value_or(QString()) : QString(); }

QString serverOf(const Message* status) {
    return status && status->device ? status->device->server.value_or(QString()) : QString();
}

// `a` is a later point in time than `b`; false unless both are present.
bool later(const Opt<DateTime>& a, const Opt<DateTime>& b) {
    return a && b && a->toUtcMicros() > b->toUtcMicros();
}

// The membership at network i, position j of `status`; null when either
// index lies beyond it.
Ptr<VPN> at(const Message* status, qsizetype i, qsizetype j) {
    if (!status || i >= status->config.size() || !status->config[i])
        return nullptr;
    const auto& vpns = status->config[i]->vpns;
    return j < vpns.size() ? vpns[j] : nullptr;
}

bool validNetworkIndex(int index, const Message& status) { return index >= 0 && index < status.config.size(); }

// The index of the network whose list holds `vpn` itself; -1 when none does.
int networkIndexOf(const Message& status, const Ptr<VPN>& vpn) {
    for (qsizetype i = 0; i < status.config.size(); ++i)
        if (status.config[i] && status.config[i]->vpns.contains(vpn))
            return int(i);
    return -1;
}

// The record with `id` anywhere in `status`; null when there is none.
Ptr<VPN> recordWithId(const Message& status, const QString& id) {
    for (const auto& config : status.config) {
        if (!config)
            continue;
        for (const auto& vpn : config->vpns)
            if (vpn && vpn->id.value_or(QString()) == id)
                return vpn;
    }
    return nullptr;
}

// Whether `candidate` is to replace `best` as the VPN to mark enabled when
// the tunnel came up: an enabled record beats a disabled one (the tunnel that
// came up is the enabled VPN's, not a VPN switched off more recently); then a
// later update time wins, and a record with a time beats one without.
bool betterLastVpn(const VPN& candidate, const VPN& best) {
    if (isEnabled(candidate) != isEnabled(best))
        return isEnabled(candidate);
    if (candidate.updated && !best.updated)
        return true;
    return later(candidate.updated, best.updated);
}

void call(const std::function<void()>& hook) {
    if (hook)
        hook();
}

// Tells the user that the tunnel of `vpn`, which the account service no
// longer holds, was stopped.
void tellTunnelOfGoneVpnStopped(QObject* context, const VPN& vpn) {
    SnackBar bar;
    bar.text = vpn.netName.value_or(QString());
    bar.subtitle = QStringLiteral("no longer on the account service, so its tunnel was stopped");
    bar.image = QStringLiteral("assets/corvane.png");
    bar.background = Theme::warning();
    bar.duration = getSnackDuration();
    ui().showSnackBar(context, bar);
}

// Reads the tunnel status and, while it reads "disconnecting", waits and
// reads again, at most `waits` times.
QCoro::Task<QString> pollWhileDisconnecting(std::chrono::milliseconds interval, int waits) {
    auto reading = vpnApi().status();
    QString now = co_await std::move(reading);
    for (int waited = 0; now == kDisconnecting && waited < waits; ++waited) {
        auto pause = delay(interval);
        co_await std::move(pause);
        auto again = vpnApi().status();
        now = co_await std::move(again);
    }
    co_return now;
}

// Installs `vpn`'s tunnel with the peers of `status` and starts it when the
// installation succeeded. True when it was installed.
QCoro::Task<bool> installAndStart(Ptr<VPN> vpn, Ptr<Message> status) {
    auto installing = vpnApi().addTunnel(vpn, false, status);
    const bool installed = co_await std::move(installing);
    if (installed) {
        auto starting = vpnApi().startTunnel(vpn);
        co_await std::move(starting);
    }
    co_return installed;
}

// How a run ended: early on an unchanged record, after all its steps, or
// with its decisions dropped because the user switched a VPN meanwhile.
enum class RunEnd { Early, Full, Dropped };

// Steps 2 to 15 of a run. Takes copies of the hooks and waits, so that the
// run does not depend on the object that started it. `actionsAtStart` is
// userActionGeneration when the run began: before it touches the tunnel or
// the current record on what it read, it checks that no user's switch ran
// since, for it would undo that switch on a record read before it.
QCoro::Task<RunEnd> runSteps(Ptr<Message> xmsg, SyncLoop::Hooks hooks, SyncLoop::Timing timing,
                             int actionsAtStart, QPointer<SyncLoop> loop) {
    const auto overtaken = [actionsAtStart] {
        if (!userActedSince(actionsAtStart))
            return false;
        qCInfo(lcShell) << "sync: a switch of the user's ran meanwhile; this run's decisions are dropped";
        return true;
    };
    const auto shown = [&hooks] { return hooks.pageShown && hooks.pageShown(); };
    const auto rebuildIfShown = [&] {
        if (shown())
            call(hooks.rebuildPage);
    };

    // The tunnel status. "error" means the plugin could not be asked: the
    // state of the tunnel is not known, so nothing is decided on it and the
    // state acted on last stays as it was.
    auto reading = vpnApi().status();
    const QString status = co_await std::move(reading);
    const bool statusError = status == kStatusError;
    isConnected = status.startsWith(kConnectPrefix);
    statusUnknown = status == kUnknown;
    if (!statusError) {
        // The first run of the process always treats the connection state as
        // changed, and so re-applies it.
        if (lastStatus.isEmpty())
            wasConnected = !isConnected;
        lastStatus = status;
    }
    bool statusChanged = !statusError && isConnected != wasConnected;
    // No enable or disable is carried out on such a reading.
    const bool stateUnreadable = statusUnknown || statusError;

    const Ptr<Message> old = xmsg ? xmsg : message;
    const QString ownId = deviceIdOf(*message);
    const Ptr<VPN> enabledBefore = vpnApi().findOurEnabledVPN(*message);
    const Opt<QString> eTagBefore = message->eTag;

    Ptr<Message> record;
    bool eTagSame = false;
    std::exception_ptr fetchFailure;
    try {
        auto fetching = api().getStatus();
        Ptr<Message> fetched = co_await std::move(fetching);
        if (overtaken())
            co_return RunEnd::Dropped;
        if (serverOf(fetched.get()) != serverOf(old.get())) {
            // The device now answers from another account service.
            qCInfo(lcShell) << "the device's account service changed";
            message = fetched;
            call(hooks.initializePanel);
            refreshNeeded = true;
            lastEnabled = -1;
        }
        eTagSame = message->eTag && !message->eTag->isEmpty() && message->eTag == fetched->eTag;
        if (!eTagSame)
            refreshNeeded = false;
        if (eTagSame && !statusChanged && !refreshNeeded)
            co_return RunEnd::Early;
        if (eTagSame && statusChanged)
            refreshNeeded = false;
        record = fetched;
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "sync: fetching the status failed:" << ownFailureText(e);
        fetchFailure = std::current_exception();
    } catch (...) {
        fetchFailure = std::current_exception();
    }

    if (fetchFailure) {
        if (overtaken())
            co_return RunEnd::Dropped;
        eTagSame = false;
        if (isConnected && validNetworkIndex(lastEnabled, *message)) {
            // Reconnect: take the tunnel down, fetch again and bring this
            // device's enabled VPN up from the fresh record.
            const Ptr<VPN> ours = vpnApi().findOurVPN(ownId, message->config[lastEnabled]->vpns);
            qCInfo(lcShell).noquote() << "sync: reconnecting" << nameOf(ours);
            auto stopping = vpnApi().stopTunnel(ours);
            co_await std::move(stopping);
            auto polling = pollWhileDisconnecting(timing.reconnectPoll, timing.reconnectPolls);
            co_await std::move(polling);

            std::exception_ptr refetchFailure;
            try {
                auto refetching = api().getStatus();
                Ptr<Message> refetched = co_await std::move(refetching);
                record = refetched;
            } catch (...) {
                refetchFailure = std::current_exception();
            }
            if (overtaken())
                co_return RunEnd::Dropped;
            if (refetchFailure) {
                // A short outage must not leave the VPN switched off: bring
                // back what ran, from the stored record, and fail the run.
                Ptr<VPN> restart = vpnApi().findOurEnabledVPN(*message);
                if (!restart)
                    restart = ours;
                qCWarning(lcShell).noquote() << "sync: the status is still unavailable; restarting"
                                             << nameOf(restart) << "from the stored record";
                auto restarting = installAndStart(restart, message);
                co_await std::move(restarting);
                auto settling = delay(timing.reconnectSettle);
                co_await std::move(settling);
                std::rethrow_exception(refetchFailure);
            }

            const Ptr<VPN> enabled = vpnApi().findOurEnabledVPN(*record);
            if (!enabled)
                throw Exception(QStringLiteral("No enabled VPN of this device to reconnect"));
            auto restarting = installAndStart(enabled, record);
            co_await std::move(restarting);
            auto settling = delay(timing.reconnectSettle);
            co_await std::move(settling);
        } else {
            record = message;
        }
    }

    // The tunnel runs for a VPN of ours that the account service no longer
    // holds (its network, or this device's membership, deleted elsewhere):
    // no switch shows it any more, so it goes down. Once it is down the run
    // goes on as with the tunnel down all along.
    if (!fetchFailure && isConnected && enabledBefore &&
        !recordWithId(*record, enabledBefore->id.value_or(QString()))) {
        if (overtaken())
            co_return RunEnd::Dropped;
        qCInfo(lcShell).noquote() << "sync:" << nameOf(enabledBefore)
                                  << "is no longer on the account service; stopping its tunnel";
        auto stopping = vpnApi().stopTunnel(enabledBefore);
        const bool down = co_await std::move(stopping);
        if (down) {
            isConnected = wasConnected = statusChanged = false;
            lastEnabled = -1;
            tellTunnelOfGoneVpnStopped(loop.data(), *enabledBefore);
        }
    }

    // A network added or removed: store and save, decide nothing.
    if (!refreshNeeded && record->config.size() != message->config.size()) {
        refreshNeeded = true;
        lastEnabled = -1;
    }

    VpnAnalysis analysis;
    if (!refreshNeeded)
        analysis = analyzeVpnConfigs(*record, old.get(), ownId, statusChanged, isConnected, stateUnreadable);

    // The tunnel came up outside the app.
    if (statusChanged && isConnected && eTagSame && analysis.lastVPN) {
        qCInfo(lcShell).noquote() << "sync: the tunnel came up; marking" << nameOf(analysis.lastVPN) << "enabled";
        analysis.lastVPN->enable = true;
        analysis.actions.append(analysis.lastVPN);
        analysis.changed = true;
    }

    // Connected, and no VPN of ours is enabled: the one enabled last is. Not
    // while another VPN of ours is enabled (without an endpoint it does not
    // count in `anyOursEnabled`): its tunnel is the one that runs.
    if (isConnected && !analysis.anyOursEnabled && lastEnabled >= 0 && !inPanelAction &&
        !vpnApi().findOurEnabledVPN(*record)) {
        try {
            if (!validNetworkIndex(lastEnabled, *record))
                throw Exception(QStringLiteral("No network at index %1").arg(lastEnabled));
            const Ptr<VPN> ours = vpnApi().findOurVPN(deviceIdOf(*record), record->config[lastEnabled]->vpns);
            // A record the analysis decided on (the service switched it off)
            // keeps that decision.
            if (!isEnabled(*ours) && !analysis.actions.contains(ours)) {
                qCInfo(lcShell).noquote() << "sync: connected without an enabled VPN; marking" << nameOf(ours);
                ours->enable = true;
                analysis.actions.append(ours);
                analysis.changed = true;
            }
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << "sync: the VPN enabled last:" << ownFailureText(e);
        }
    }

    if (!statusError)
        wasConnected = isConnected;

    // From here on the run acts on what it decided.
    if (overtaken())
        co_return RunEnd::Dropped;

    // The plugin knows no state: install and start the VPN enabled last again.
    if (statusUnknown && validNetworkIndex(lastEnabled, *record)) {
        const Ptr<VPN> ours = vpnApi().findOurVPN(deviceIdOf(*record), record->config[lastEnabled]->vpns);
        if (isEnabled(*ours)) {
            auto installing = vpnApi().addTunnel(ours, false, record);
            const bool installed = co_await std::move(installing);
            if (!installed) {
                ours->enable = false;
                rebuildIfShown();
                wasConnected = false;
                throw Exception(QStringLiteral("Failed to add tunnel"));
            }
            auto starting = vpnApi().startTunnel(ours);
            co_await std::move(starting);
            wasConnected = true;
            ours->enable = true;
            rebuildIfShown();
        }
    }

    // A member of our enabled network changed after our VPN: take it down and
    // bring it up again with the new configuration.
    if (analysis.foundNewer && analysis.changed && analysis.newerVPN && isEnabled(*analysis.newerVPN)) {
        const Ptr<VPN> vpn = analysis.newerVPN;
        if (overtaken())
            co_return RunEnd::Dropped;
        qCInfo(lcShell).noquote() << "sync: re-applying" << nameOf(vpn) << "after a newer member";
        auto disabling = vpnApi().disable(vpn, record, SwitchCause::Step);
        const bool down = co_await std::move(disabling);
        vpn->enable = !down;
        if (isEnabled(*vpn)) {
            wasConnected = true;
            throw Exception(QStringLiteral("Failed to disable VPN"));
        }
        auto polling = pollWhileDisconnecting(timing.reapplyPoll, timing.reapplyPolls);
        co_await std::move(polling);
        if (overtaken())
            co_return RunEnd::Dropped;
        auto enabling = vpnApi().enable(vpn, record, SwitchCause::Step);
        const bool up = co_await std::move(enabling);
        vpn->enable = up;
        if (!up) {
            wasConnected = false;
            throw Exception(QStringLiteral("Failed to enable VPN"));
        }
    }

    if (!stateUnreadable) {
        for (const Ptr<VPN>& vpn : std::as_const(analysis.actions)) {
            // A peer's record in the actions only makes the run save.
            if (deviceOf(*vpn) != ownId)
                continue;
            if (overtaken())
                co_return RunEnd::Dropped;
            try {
                if (isEnabled(*vpn)) {
                    // Switching from another VPN of ours: its tunnel goes down
                    // first, so that it never runs on under the new one.
                    if (enabledBefore && enabledBefore->id != vpn->id) {
                        const Ptr<VPN> before = recordWithId(*record, enabledBefore->id.value_or(QString()));
                        if (!before || !isEnabled(*before)) {
                            auto checking = vpnApi().status();
                            const QString now = co_await std::move(checking);
                            if (now.startsWith(kConnectPrefix)) {
                                qCInfo(lcShell).noquote() << "sync: stopping" << nameOf(enabledBefore);
                                auto stopping = vpnApi().stopTunnel(enabledBefore);
                                co_await std::move(stopping);
                            }
                        }
                    }
                    qCInfo(lcShell).noquote() << "sync: enabling" << nameOf(vpn);
                    // A choice: the account service reads it on (switched on
                    // elsewhere), or the tunnel came up.
                    auto enabling = vpnApi().enable(vpn, record);
                    const bool up = co_await std::move(enabling);
                    vpn->enable = up;
                    if (!up) {
                        wasConnected = false;
                        throw Exception(QStringLiteral("Failed to enable VPN"));
                    }
                    wasConnected = true;
                    const int index = networkIndexOf(*record, vpn);
                    if (index >= 0)
                        lastEnabled = index;
                } else {
                    refreshNeeded = true;
                    // An on-demand VPN is not disabled by the loop.
                    if (isOnDemand(*vpn))
                        continue;
                    qCInfo(lcShell).noquote() << "sync: disabling" << nameOf(vpn);
                    // Following the account service: no choice of its own
                    // (a VPN that a wizard paused reads off there too).
                    auto disabling = vpnApi().disable(vpn, record, SwitchCause::Step);
                    const bool down = co_await std::move(disabling);
                    vpn->enable = !down;
                    // While another VPN of ours stays enabled its tunnel runs
                    // on: the connection state acted on is unchanged.
                    if (isEnabled(*vpn) || !vpnApi().findOurEnabledVPN(*record))
                        wasConnected = isEnabled(*vpn);
                }
            } catch (...) {
                vpn->enable = false;
                throw;
            }
        }
    } else if (statusError) {
        // Decisions on this device's VPNs wait for a run that can read the
        // tunnel: they keep their stored flags, and the stored eTag is kept so
        // that the next run fetches and compares the record again.
        bool deferred = false;
        for (const Ptr<VPN>& vpn : std::as_const(analysis.actions)) {
            if (deviceOf(*vpn) != ownId)
                continue;
            const Ptr<VPN> stored = recordWithId(*message, vpn->id.value_or(QString()));
            if (stored && stored != vpn)
                vpn->enable = stored->enable;
            deferred = true;
        }
        if (deferred && record != message) {
            qCInfo(lcShell) << "sync: the tunnel status is unreadable; decisions wait for the next run";
            record->eTag = eTagBefore;
        }
    }

    // Store, and save when anything changed or was acted on.
    if (overtaken())
        co_return RunEnd::Dropped;
    if (refreshNeeded || analysis.changed || !analysis.actions.isEmpty()) {
        message = record;
        message = api().saveSettings(message);
        call(hooks.initializePanel);
        if (shown()) {
            refreshNeeded = false;
            call(hooks.rebuildPage);
            call(hooks.updateFab);
        }
    } else {
        message = record;
        call(hooks.initializePanel);
        rebuildIfShown();
    }

    call(hooks.initTray);
    co_return RunEnd::Full;
}

// Waits while `hold` is unsettled. False when `loop` went away meanwhile.
QCoro::Task<bool> waitForSettings(std::shared_ptr<Settlement> hold, QPointer<SyncLoop> loop) {
    if (hold && !hold->settled()) {
        QFuture<void> loaded = hold->future();
        co_await loaded;
    }
    co_return bool(loop);
}

// The run with its guard, its end and its failure path, once the settings
// that `hold` waits for are loaded.
QCoro::Task<> runOnce(Ptr<Message> xmsg, SyncLoop::Hooks hooks, SyncLoop::Timing timing,
                      std::shared_ptr<Settlement> hold, QPointer<SyncLoop> loop) {
    auto waiting = waitForSettings(std::move(hold), loop);
    const bool loopThere = co_await std::move(waiting);
    if (!loopThere)
        co_return;
    if (inRefresh)
        co_return;
    inRefresh = true;
    const bool wasSignedIn = isLoggedIn();
    const int actionsAtStart = userActionGeneration;

    RunEnd end = RunEnd::Full;
    std::exception_ptr failure;
    try {
        auto steps = runSteps(std::move(xmsg), hooks, timing, actionsAtStart, loop);
        end = co_await std::move(steps);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "sync run failed:" << ownFailureText(e);
        failure = std::current_exception();
    } catch (...) {
        qCWarning(lcShell) << "sync run failed";
        failure = std::current_exception();
    }

    call(hooks.refreshMessageFuture);
    inRefresh = false;
    if (failure)
        std::rethrow_exception(failure);
    if (end == RunEnd::Full && isLoggedIn() != wasSignedIn) {
        refreshNeeded = false;
        call(hooks.fixLoginState);
    }
    if (end != RunEnd::Dropped)
        call(hooks.runEnded);
}

} // namespace

// --- The analysis ------------------------------------------------------------

VpnAnalysis analyzeVpnConfigs(const Message& fetched, const Message* old, const QString& deviceId,
                              bool statusChanged, bool isConnected, bool statusUnknown) {
    VpnAnalysis out;
    const Message* stored = message.get();
    const QString fetchedDeviceId = deviceIdOf(fetched);

    for (qsizetype i = 0; i < fetched.config.size(); ++i) {
        const Ptr<VPNConfig>& network = fetched.config[i];
        if (!network)
            continue;
        const RecordList<VPN>& vpns = network->vpns;

        // A member joined or left a network: no decision on this record.
        const auto lengthDiffers = [&](const Message* other) {
            return other && i < other->config.size() && other->config[i] &&
                   other->config[i]->vpns.size() != vpns.size();
        };
        if (lengthDiffers(stored) || lengthDiffers(old)) {
            refreshNeeded = true;
            return out;
        }

        for (qsizetype j = 0; j < vpns.size(); ++j) {
            const Ptr<VPN>& e = vpns[j];
            if (!e)
                continue;
            const Ptr<VPN> before = at(stored, i, j);
            const bool ours = deviceOf(*e) == deviceId;

            // Ours is enabled while connected: is another enabled member newer?
            if (isConnected && ours && isEnabled(*e) && hasEndpoint(*e)) {
                out.anyOursEnabled = true;
                for (qsizetype k = 0; k < vpns.size(); ++k) {
                    if (k == j || !vpns[k])
                        continue;
                    if (isEnabled(*vpns[k]) && later(vpns[k]->updated, e->updated)) {
                        out.newerVPN = e;
                        out.foundNewer = true;
                        out.changed = true;
                        break;
                    }
                }
            }

            // The tunnel went down outside the app: ours is off now. An
            // on-demand VPN's tunnel comes and goes by itself; it stays on.
            if (statusChanged && !isConnected && !statusUnknown && before && deviceOf(*before) == deviceId &&
                ours && isEnabled(*e) && !isOnDemand(*e)) {
                e->enable = false;
                out.actions.append(e);
                out.changed = true;
                break;
            }

            // The tunnel came up: which of ours is it?
            if (statusChanged && isConnected && !statusUnknown && ours) {
                if (!out.lastVPN || betterLastVpn(*e, *out.lastVPN))
                    out.lastVPN = e;
            }

            if (before && later(e->updated, before->updated))
                out.changed = true;

            if (before && isEnabled(*before) != isEnabled(*e)) {
                if (deviceOf(*e) == fetchedDeviceId && e->updated &&
                    lastUpdate.toUtcMicros() > e->updated->toUtcMicros()) {
                    // Started or stopped here after the service's update: the
                    // local state wins. The running tunnel belongs to the VPN
                    // that is enabled here, so only that one reads as up.
                    e->enable = isConnected && isEnabled(*before);
                    out.actions.append(e);
                    if (isEnabled(*e))
                        out.anyOursEnabled = true;
                } else {
                    out.actions.append(e);
                }
                break;
            }

            if (before && deviceOf(*before) == deviceId && ours)
                break;
        }
    }
    return out;
}

// --- Entry points ------------------------------------------------------------

SyncLoop::SyncLoop(QObject* parent) : QObject(parent) {}

// Runs still waiting go on, find the loop gone and end.
SyncLoop::~SyncLoop() {
    settingsLoaded();
}

void SyncLoop::holdUntilSettingsLoaded() {
    if (!m_settingsHold || m_settingsHold->settled())
        m_settingsHold = std::make_shared<Settlement>();
}

void SyncLoop::settingsLoaded() {
    if (m_settingsHold)
        m_settingsHold->settle();
}

QCoro::Task<> SyncLoop::onRefresh() {
    return runOnce(Ptr<Message>(), m_hooks, m_timing, m_settingsHold, QPointer<SyncLoop>(this));
}

QCoro::Task<> SyncLoop::onRefresh(Ptr<Message> xmsg) {
    return runOnce(std::move(xmsg), m_hooks, m_timing, m_settingsHold, QPointer<SyncLoop>(this));
}

void SyncLoop::startRefresh(Ptr<Message> xmsg) {
    detach(onRefresh(std::move(xmsg)), QStringLiteral("sync run"));
}

void SyncLoop::refresh() {
    auto running = [](QPointer<SyncLoop> self, QCoro::Task<> run) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await std::move(run);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self)
            emit self->refreshFinished();
        if (failure)
            std::rethrow_exception(failure);
    };
    detach(running(QPointer<SyncLoop>(this), onRefresh()), QStringLiteral("sync run"));
}

bool SyncLoop::screenClosed(Screen screen) {
    if (screen != Screen::Devices && !refreshNeeded)
        return false;
    startRefresh();
    return true;
}

bool SyncLoop::refreshAfterNextFrame() {
    if (!refreshNeeded || !isLoggedIn())
        return false;
    QTimer::singleShot(0, this, [this] {
        if (m_hooks.pageShown && m_hooks.pageShown())
            startRefresh();
    });
    return true;
}

QCoro::Task<bool> SyncLoop::refreshOnResume() {
    if (authInProgress)
        co_return false;
    QPointer<SyncLoop> self(this);
    auto waiting = waitForSettings(m_settingsHold, self);
    const bool loopThere = co_await std::move(waiting);
    if (!loopThere)
        co_return false;
    auto reading = vpnApi().status();
    const QString status = co_await std::move(reading);
    if (!self || status == kUnknown)
        co_return false;
    startRefresh();
    co_return true;
}

} // namespace corvane
