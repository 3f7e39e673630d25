#pragma once

// The steps that the setup wizards share: the pickers' entries and rules,
// the random choices, the pause and resume of this device's enabled VPN
// around a change of its network, the provisioning of a hosted location
// service, this device's VPN in a network that a run added, and the frame of
// a run (one at a time, progress dialog, endings).
//
// Everything runs on the event loop. The run steps take the run they belong
// to (WizardRun): it holds what the run captured at its start and what it has
// done so far, which the frame's failure ending reads.

#include "models/dns_item.h"
#include "models/network.h"
#include "models/server.h"
#include "models/service.h"
#include "screens/kit/dns_choices.h"
#include "screens/services/service_records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {

// ---- Pickers -------------------------------------------------------------

// The location picker's entries: the servers ordered by name, then by
// description (their label); each continent's heading (continents in
// character-code order) followed by its locations.
QList<RegionEntry> locationEntries(const RecordList<Server>& servers);

// `service` belongs to the network with id `netId` (never to an empty id).
bool serviceInNetwork(const Service& service, const QString& netId);

// The location of `service`: the first of `servers` in the service's
// serviceGroup; null when none is (or the service names no group).
Ptr<Server> locationOfService(const Service& service, const RecordList<Server>& servers);

// The name rule of the wizards' network field: the message under the field,
// or empty when `name` passes. A single character is refused like any other
// name outside the 2 to 15 characters that the message names; the field
// itself stops typing at 15.
QString wizardNameError(const QString& name);

// Chooses in `choices` the entry for `network`'s DNS (its default settings'
// list): the first entry with those addresses, else the custom entry made of
// them (also when the network has none).
void chooseNetworkDns(DnsChoices& choices, const Network& network);

// The presharedKey of `network`'s default settings; absent when it has none.
Opt<QString> defaultPresharedKey(const Network& network);

// The name of a service at `location` in the network `netName`: the
// location's name + "." + netName, or `sameNamePrefix` + "." + netName when
// the location's name is the network's name.
QString locationServiceName(const Server& location, const QString& netName, const QString& sameNamePrefix);

// ---- Random choices ------------------------------------------------------

// A port at `location` and its endpoint there.
struct PortAndEndpoint {
    std::int64_t port = 0;
    // The location's ipAddress + ":" + port.
    QString endpoint;
};
// portMin plus a draw below portMax - portMin; portMin itself when the
// location leaves no range above it.
PortAndEndpoint portAndEndpoint(const Server& location, QRandomGenerator& random = *QRandomGenerator::global());

// A new range "10.a.b.0/24" is defaultSubnet() (network_dialog_state.h).

// A new preshared key: the private half of a fresh key pair from the tunnel
// plugin; empty when the plugin could make none.
QCoro::Task<QString> newPresharedKey();

// ---- The run -------------------------------------------------------------

// What a run leaves for the next start should it never end (the program
// killed, the computer switched off): which wizard it is, the network it
// changes, what runs it again, and what is left to do, as the user reads
// it. Written before the run's first change at the account service and
// again as it goes; gone once the run has ended.
struct RunNote {
    // The wizard's title in the catalogue: "Switch Locations".
    QString wizard;
    // The network that the run changes.
    QString netName;
    // What the wizard's run takes to run again (never a private key).
    OrderedJson inputs = OrderedJson::object();
    // The change not yet known to be made: "lab has no location".
    QString left;
    // What the user can do about it: "run it again".
    QString todo;
    // Public keys whose private halves the run keeps aside in the key store
    // until it has ended (the keys of a service it deleted and makes anew).
    QStringList keptKeys;

    // "Switch Locations did not finish: lab has no location; run it again"
    QString told() const;

    // The inputs by name: a text (empty when none), a list of texts, a flag.
    QString input(const char* key) const;
    QStringList inputList(const char* key) const;
    bool inputFlag(const char* key) const;
    void setInput(const char* key, const QString& value);
    void setInput(const char* key, const QStringList& value);
    void setInput(const char* key, bool value);
};

// One wizard run: made by runWizardSteps at the start and handed to its
// steps.
class WizardRun {
public:
    // The signed-in user's e-mail and the account, as the run began: the
    // records of the run carry these, whatever happens to the sign-in later.
    QString email;
    QString accountId;
    // This device's VPN that the run paused; null while none is.
    Ptr<VPN> paused;
    // The run noted a pause of its own (the pause record is its).
    bool notedPause = false;
    // Resuming the paused VPN failed, and not because the VPN is gone: the
    // pause record stays, and the next sync run or start tries again.
    bool resumeWaits = false;
    // The resume started the tunnel and it did not come up.
    bool tunnelRefused = false;
    // The VPN that resumeOurVpn brings back while it runs; null otherwise.
    Ptr<VPN> resuming;
    // A choice about the paused VPN (or another VPN switched on) came after
    // the pause: it stands, and nothing is resumed.
    bool pauseOverridden = false;
    // The run changed something at the account service.
    bool changed = false;
    // The run's note for the next start (see RunNote); `noted` once it is
    // written, by this run or by the run before that it finishes.
    RunNote note;
    bool noted = false;
    // The run finishes a run that never ended: it was started from that
    // run's note, against the account as that run left it.
    bool again = false;

    // Fails with AuthException "Not logged in" once the sign-in is gone or a
    // call of the user's was refused (`unauthorized`): a run must not go on
    // making records then.
    static void checkSignedIn();
};

// Writes run.note, with `left` (and `todo`, by default "run it again") as
// what is left to do, before a change at the account service. Fails, so
// that the change is not made, when the note cannot be written.
void noteRun(WizardRun& run, const QString& left, const QString& todo = QString());
// Keeps the private key of `publicKey` aside in the key store for the run
// (named in its note) until the run has ended; a pair the store holds
// already stays as it is.
QCoro::Task<> keepKeyAside(std::shared_ptr<WizardRun> run, QString publicKey, QString privateKey);
// The private key that the key store holds for `publicKey` (kept aside by a
// run that never ended); empty when there is none.
QCoro::Task<QString> keyKeptAside(QString publicKey);

// Where the note lives: beside the pause record, owner-only, protected as
// the settings file is.
QString runNotePath();
// The note of a run that never ended; none when there is none. An
// unreadable note is logged and counts as none.
std::optional<RunNote> unfinishedRun();
// The public keys that notes of unfinished runs keep aside.
QStringList keysKeptAsideByRuns();

// The waits of the runs (between the steps that let the tunnel and the
// account service settle). Tests make them short; null: the real waits.
using WizardWait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
void setWizardWait(WizardWait wait);
QCoro::Task<> wizardWait(std::chrono::milliseconds duration);

// How long the pause waits after stopping the VPN and after saving the
// fresh status.
struct PauseWaits {
    std::chrono::milliseconds afterStop{1000};
    std::chrono::milliseconds afterSave{1000};
};

// This device's enabled VPN in `message`; null for none, also when looking
// failed (which is logged).
Ptr<VPN> ourEnabledVpn();

// Pauses this device's enabled VPN when it is a member of the network with
// id `netId` (an empty id: a network not yet made, nothing to pause): stops
// it through the tunnel controller, tells the VPN listeners without waiting,
// and replaces `message` with the fresh status (saved). Sets run.paused to
// the paused VPN and answers it; null when nothing was paused. The pause
// record is written before anything is paused; a pause that cannot be
// recorded is not made (the run fails).
QCoro::Task<Ptr<VPN>> pauseOurVpn(std::shared_ptr<WizardRun> run, QString netId, PauseWaits waits = {});

// The pause record: a run notes this device's VPN in the client's folder
// before it pauses it, and forgets it once the VPN is back (or gone), so
// that a run that never ended (the program killed, the computer switched
// off) or whose resume failed (the account service out of reach) leaves the
// VPN to be resumed later: at the next sync run and at the next start.
QString pauseRecordPath();
// The VPN noted by an unfinished run (its id and netName only); null for
// none. An unreadable record is logged and counts as none.
Ptr<VPN> unfinishedPause();
// Resumes the VPN of the pause record as a failed run's is resumed, and
// forgets the record once the VPN is back (enabled at the account service,
// its tunnel up), once it is gone, and when it or another VPN of this device
// reads switched on since (that choice stands). Otherwise (the account
// service out of reach or failing, the tunnel not up) the record stays for
// the next try, and the first time in the process that a record is left
// waiting the user is told in a snack bar over `context`. Nothing when there
// is no record, or while a run is under way. Never fails.
//
// After a sync run (`AfterSyncRun`), a record whose tunnel was started in
// this process and did not come up waits for the next start: the resume's
// fresh status starts a sync run of its own, which would try it again at
// once, and so on. A record this process knows to be gone is not read then.
//
// At the start, a run that never ended is finished first (finishUnfinishedRun,
// wizard_flows.h): the change it was making comes before the VPN it paused.
enum class PauseResume { AtStart, AfterSyncRun };
QCoro::Task<> resumeUnfinishedPause(QPointer<QObject> context = {}, PauseResume when = PauseResume::AtStart);

// Makes every choice about a VPN (VpnApi::choiceMade: the user's switch
// through any control, the account service reading it on) end a pause of
// it: the pause record is forgotten, and a run under way (or a resume)
// brings it back no more. A VPN switched on ends the pause of any other VPN
// of this device too. It also keeps the keys that an unfinished run keeps
// aside (VpnApi::keysKeptAside), and finishes such a run at its user's
// sign-in (afterSignIn). The shell calls it at its start.
void endPausesOnChoices();

// Resumes run.paused, when set: fetches the fresh status into `message`,
// finds the VPN there by its id and starts it through the tunnel controller
// (enabled at the account service, its tunnel up), then refreshes `message`
// once more and tells the account client's listeners. Clears run.paused.
// A choice about the VPN made while the status is fetched ends the resume
// there (false, nothing waits).
// True when the tunnel came up; false (and run.resumeWaits and
// run.tunnelRefused set) when it did not. Fails when the VPN is no longer in
// the fresh status, and with the failure of a step (then run.resumeWaits is
// set).
QCoro::Task<bool> resumeOurVpn(std::shared_ptr<WizardRun> run);

// What a wizard gives a service it provisions.
struct ServiceValues {
    QString name;          // the service's name
    QString description;   // its description
    QString type;          // its serviceType
    Opt<QString> subnet;   // its defaultSubnet
    QString vpnName;       // the name of its VPN as sent
    QString renameTo;      // the name its device and VPN get afterwards
    // The VPN's settings beyond the port and endpoint (dns, keys); null:
    // none. Copied, not changed.
    Ptr<Settings> current;
};

// Provisions one service at `location` in `net` (as the account service
// answered it): a fresh port and endpoint, the service with its VPN, then
// the service's device and VPN renamed to values.renameTo. Answers the
// created service. Fails (after marking the run changed) when the answer
// names no device or no VPN.
QCoro::Task<Ptr<Service>> provisionService(std::shared_ptr<WizardRun> run, Server location, Ptr<Network> net,
                                           ServiceValues values);

// This device's VPN in `net`, a network the run added, created disabled:
// the range as its allowed IPs and address, `dns`, and the network's
// default preshared key. Api::createVPN makes and keeps its key pair.
QCoro::Task<Ptr<VPN>> addOurVpn(std::shared_ptr<WizardRun> run, Ptr<Network> net, QString range, QStringList dns);

// Adds the network `name` for the run: the account, `description`, and
// default settings of a new preshared key, the range as allowed IPs and
// address, and `dns`. Answers the network as the account service made it.
QCoro::Task<Ptr<Network>> addWizardNetwork(std::shared_ptr<WizardRun> run, QString name, QString description,
                                           QString range, QStringList dns);

// Updates `network` (as fetched) with `description` and, when `dns` is given
// and the network has default settings, their DNS. Answers the network as
// the account service returned it.
QCoro::Task<Ptr<Network>> updateWizardNetwork(std::shared_ptr<WizardRun> run, Ptr<Network> network,
                                              QString description, Opt<QStringList> dns);

// A wizard run's own steps, awaited inside the frame's failure handler.
using WizardBody = std::function<QCoro::Task<>(std::shared_ptr<WizardRun>)>;

// A wizard run is under way somewhere in the process.
bool wizardRunning();

// Runs `body` as one wizard run, without any dialog of its own:
// - fails at once with an Exception while another run is under way;
// - fails at once when nobody is signed in (or a call was refused);
// - success: sets refreshNeeded;
// - failure: resumes a paused VPN (a failed resume is only logged), sets
//   refreshNeeded when the run changed anything, and fails with the body's
//   failure.
// The run's pause record goes at its end unless its resume waits.
QCoro::Task<> runWizardSteps(WizardBody body);

// Runs `body` through runWizardSteps, over `context` (the form that
// started it):
// - while another run is under way it answers false at once;
// - shows a progress dialog with `progressText` that only the run closes,
//   open until a paused VPN is back;
// - success: closes the progress dialog, answers true;
// - failure: logs `failurePrefix` + the failure, closes the progress
//   dialog, shows a failure snack bar with that text and answers false.
// Never fails.
QCoro::Task<bool> runWizard(QPointer<QObject> context, QString progressText, QString failurePrefix, WizardBody body);

// The failure snack bar of a wizard over `context` (a screen's state: only
// while it is shown; none once `context` is gone).
void showWizardFailure(const QPointer<QObject>& context, const QString& why);

} // namespace corvane
