// The editor's part of the engine's graph and its transport.
//
// Player i feeds mixer bus i (one per track, at most 32), bus 32 carries the recording screen's
// microphone pass-through and bus 33 the scrubber. The graph is changed only while it is
// uninitialised; the render thread sees players and the scrubber only through their own
// hand-over slots.

#include "editor/DocumentController.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/engine/Tamburet.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"

#include <algorithm>
#include <cstring>

namespace {

/** Cleared by the first readying in the process, shared by every editor. */
bool gFirstAudioSetUp = true;

/** Equal in every field but the reserved one. */
bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

// atoi reads only the leading digits, so "7.1.2" gives 7 and "10.0" gives 10, which compares
// correctly where a text comparison would not. Text without leading digits gives 0 and counts as
// older.
bool systemSevenOrLater() { return std::atoi(ui::Device::current().systemVersion().c_str()) >= 7; }

} // namespace

// Stays true once any editor has readied the graph, because unreadyAudio does not set the flag
// back.
bool DocumentController::audioGraphSetUp() { return !gFirstAudioSetUp; }

// ---------------------------------------------------------------------------------------------
// The graph

void DocumentController::setAudioActive(bool active) {
    // The flag is stored whatever the session does with the request. The transport buttons and the
    // polling timer read this flag, not the session.
    audioActive_ = active;
    aud::AudioSession::sharedInstance().setActive(active);
}

// Runs before every playback, and brings the player list in line with the document's tracks while
// the graph is uninitialised. Players that already exist keep their bus and state, so a paused
// position survives this call.
void DocumentController::readyAudio() {
    Tamburet* host = Tamburet::sharedInstance();
    if (!playerUnits_) playerUnits_.emplace();
    // The raw pointer refers to the vector inside playerUnits_. It stays valid while players are
    // added or removed, but not past the reset in unreadyAudio, which therefore passes null.
    if (access_) access_->setPlayerUnits(&*playerUnits_);
    // Bus count and microphone input need setting just once per process, since the host is a
    // shared instance. Bus 1 in the input scope is the capture side of the I/O unit, which is off
    // by default and has to be enabled before the unit is initialised.
    if (gFirstAudioSetUp) {
        host->mixer()->setInputBusCount(kMixerBuses);
        const UInt32 one = 1;
        fnd::checkStatus(AudioUnitSetProperty(host->hardware()->unit(), kAudioOutputUnitProperty_EnableIO,
                                              kAudioUnitScope_Input, 1, &one, sizeof one));
        gFirstAudioSetUp = false;
    } else {
        host->uninitialise();
    }
    // The clamp comes before the narrowing: 300 tracks cast straight to eight bits would become 44
    // players.
    setPlayerTrackCount(std::uint8_t(std::min<std::uint32_t>(document_->trackCount(), kMaxTracks)));
    host->connect(scrubber_.get(), 0, host->mixer(), kScrubberBus);
    host->initialise();
}

// Undoes readyAudio in a fixed order: output is stopped and the graph uninitialised before any
// player or the scrubber is disconnected. The shared host itself remains, ready for the next
// readyAudio.
void DocumentController::unreadyAudio() {
    setAudioActive(false);
    Tamburet* host = Tamburet::sharedInstance();
    host->stop();
    host->uninitialise();
    if (playerUnits_) {
        setPlayerTrackCount(0);
        playerUnits_.reset();
    }
    if (access_) access_->setPlayerUnits(nullptr);
    host->disconnect(scrubber_.get(), 0, host->mixer(), kScrubberBus);
}

std::uint8_t DocumentController::playerTrackCount() const {
    return playerUnits_ ? std::uint8_t(playerUnits_->size()) : 0;
}

// Adds and removes players only at the end of the list, so a player's index is always its mixer
// bus. Going from 5 to 3 removes buses 4 and 3, and going back to 5 connects new players there.
// The caller must have the graph uninitialised.
void DocumentController::setPlayerTrackCount(std::uint8_t count) {
    if (!playerUnits_) playerUnits_.emplace();
    count = std::uint8_t(std::min<std::uint32_t>(count, kMaxTracks));
    Tamburet* host = Tamburet::sharedInstance();
    std::vector<PlayerPtr>& players = *playerUnits_;
    while (players.size() > count) {
        const auto k = UInt32(players.size() - 1);
        // This copy keeps the player alive through disconnect, uninitialise and pop_back, until
        // the end of the iteration.
        PlayerPtr player = players.back();
        player->stop();
        // Disconnected before it can go: once disconnect returns no cycle renders through it.
        host->disconnect(player.get(), k, host->mixer(), k);
        player->uninitialise();
        players.pop_back();
    }
    while (players.size() < count) {
        auto player = std::make_shared<OrvelSequencePlayer>(nullptr, true);
        const auto k = UInt32(players.size());
        host->connect(player.get(), k, host->mixer(), k);
        players.push_back(std::move(player));
    }
}

void DocumentController::setPlayer(OrvelSequencePlayer* player, std::uint32_t bus, Sequence sequence, WaveCell* meters) {
    if (!player) return;
    // Looping is always switched off here, so a caller that wants it must set it afterwards, as
    // the preview branch of playFromLocation does.
    player->setLooping(false);
    // Kept across the change of sequence and put back below. Resuming relies on it, since play()
    // passes no location of its own.
    const std::uint32_t position = player->playPosition();
    const StreamDescription* out = player->outputFormat();
    // Must be read before the sequence is moved into the player, because the local pointer is
    // empty from then on.
    const StreamDescription* in = sequence ? sequence->audioDescription() : nullptr;
    if (out && in && sameFormat(*out, *in)) {
        player->setSequence(std::move(sequence));
    } else {
        player->setSequence(std::move(sequence));
        // A stream format cannot be changed on an initialised unit, so the mixer is taken down
        // around the property call. A null sequence or a missing format also takes this path,
        // while matching formats spare the mixer the interruption.
        OrvelMixerUnit* mixer = Tamburet::sharedInstance()->mixer();
        mixer->uninitialise();
        if (out)
            fnd::checkStatus(AudioUnitSetProperty(mixer->unit(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                                  bus, out, sizeof(AudioStreamBasicDescription)));
        mixer->initialise();
    }
    player->setPlayPosition(position);
    if (meters) {
        // The meter wants a shared pointer, so the owner of the raw player is looked up in the
        // list. If the player is not in it, the meters keep their present source and are only
        // switched on again.
        std::shared_ptr<OrvelSequencePlayer> target;
        if (playerUnits_)
            for (const auto& p : *playerUnits_)
                if (p.get() == player) target = p;
        EditorMeter* pair[2] = {meters->meterLeft(), meters->meterRight()};
        for (int i = 0; i < 2; ++i) {
            EditorMeter* m = pair[i];
            if (!m) continue;
            m->setActive(false);
            if (target) {
                // The closures capture the raw pointer, leaving ownership to the target handed
                // over beside them.
                OrvelSequencePlayer* raw = target.get();
                m->setMonitor(target, i == 0 ? std::function<float()>([raw] { return raw->peakValueL(); })
                                             : std::function<float()>([raw] { return raw->peakValueR(); }));
            }
            m->setActive(true);
        }
    }
}

float DocumentController::getMixerOutputPeakLeft() const { return Tamburet::sharedInstance()->mixer()->leftPeak(); }
float DocumentController::getMixerOutputPeakRight() const { return Tamburet::sharedInstance()->mixer()->rightPeak(); }

// ---------------------------------------------------------------------------------------------
// Transport

void DocumentController::playFromLocation(std::uint32_t location) {
    // Plays either the preview sequence, on player 0 alone, or all tracks together when there is
    // no preview or it is empty. A location of NSNotFound leaves each player at its current
    // position.
    setAudioActive(true);
    readyAudio();
    Tamburet* host = Tamburet::sharedInstance();
    // Valid only after readyAudio, which creates the list and sizes it to the tracks.
    std::vector<PlayerPtr>& players = *playerUnits_;
    Sequence preview = getSequence();
    if (preview && preview->sampleCount() > 0 && !players.empty()) {
        fnd::Log("Playing %@", fnd::format("%p", static_cast<const void*>(preview.get())));
        if (!cookedPreviewSlice_) cookedPreviewSlice_ = preview;
        WaveCell* targetRow = nullptr;
        enumerateWaveCells([&](WaveCell& cell) {
            if (cell.waveView() && cell.waveView().get() == targetWaveView_) targetRow = &cell;
        });
        OrvelSequencePlayer* player0 = players[0].get();
        // The order matters: setPlayer restores the old position and clears looping, so the
        // requested location and loop state have to follow it.
        setPlayer(player0, 0, cookedPreviewSlice_, targetRow);
        if (location != fnd::NSNotFound) player0->setPlayPosition(location);
        player0->setLooping(autoLooping_);
        const VelmoraTrack* track = targetRow ? targetRow->track() : nullptr;
        player0->setGain(track ? track->gain() : 1.0f);
        host->play();
        player0->play();
    } else {
        // Rows that are not visible get no meters.
        std::vector<WaveCell*> rows(players.size(), nullptr);
        // The index is checked at both ends because a cell may have no track index, and a document
        // can have more tracks than players: with 40 tracks and 32 players, row 35 is passed over.
        enumerateWaveCells([&](WaveCell& cell) {
            const std::int32_t i = trackIndexOfCell(cell);
            if (i >= 0 && std::size_t(i) < rows.size()) rows[std::size_t(i)] = &cell;
        });
        for (std::size_t i = 0; i < players.size(); ++i) {
            auto track = document_->trackAtIndex(std::uint32_t(i));
            if (!track) continue;
            // Looping stays off for the single tracks. They differ in length and would drift
            // apart, so audioActivityMonitor restarts them as a group instead.
            setPlayer(players[i].get(), std::uint32_t(i), track->sequence(), rows[i]);
            if (location != fnd::NSNotFound) players[i]->setPlayPosition(location);
            players[i]->setGain(track->gain());
        }
        host->play();
        // A separate pass, so that no track starts to sound while later ones are still being
        // loaded.
        for (const auto& p : players) p->play();
    }
    auto timer = fnd::Timer::timerWithTimeInterval(0.1, this, "audioActivityMonitor:", true,
                                                   [this](fnd::Timer& t) { audioActivityMonitor(t); });
    // Common mode keeps the timer firing while the user scrolls the table. The run loop owns it
    // and pollTimers_ holds only weak references. Its callback uses a raw this, so the timer must
    // not outlive the controller.
    fnd::RunLoop::main().addTimer(timer, fnd::RunLoopMode::Common);
    std::erase_if(pollTimers_, [](const std::weak_ptr<fnd::Timer>& t) { return t.expired(); });
    pollTimers_.push_back(timer);
    updateUIForPlayState(audioActive_);
}

void DocumentController::play() { playFromLocation(fnd::NSNotFound); }

// Starts at the target view's selection, or at 0 without one, whereas play() continues from where
// the players are.
void DocumentController::playFrom() {
    std::uint32_t location = 0;
    if (targetWaveView_) {
        const fnd::Range sel = targetWaveView_->selection();
        if (sel.location != fnd::NSNotFound) location = sel.location;
    }
    playFromLocation(location);
}

// Clearing the active flag is also what ends polling, as the timer invalidates itself on its next
// tick. The play head is not moved.
void DocumentController::pause() {
    setAudioActive(false);
    if (playerUnits_)
        for (const auto& p : *playerUnits_) p->pause();
    Tamburet::sharedInstance()->stop();
    updateUIForPlayState(audioActive_);
}

void DocumentController::stop() {
    setAudioActive(false);
    if (playerUnits_)
        for (const auto& p : *playerUnits_) p->stop();
    Tamburet::sharedInstance()->stop();
    updateUIForPlayState(audioActive_);
    // Has to come after the flag is cleared: position 0 hides the play head only while audio is
    // inactive.
    updatePlayPosition(0);
}

// Leaves the active flag and the host alone. If audio is active, the next tick of
// audioActivityMonitor finds no player running and treats it as the end of playback, unless
// monitoring_ is set.
void DocumentController::rewind() {
    if (playerUnits_)
        for (const auto& p : *playerUnits_) p->stop();
    transientTextNotification("Rewind");
    updatePlayPosition(0);
}

void DocumentController::toggleLoop() {
    // The button's state decides when there is a button, and the stored flag otherwise.
    const bool on = loopButton_ ? !loopButton_->isSelected() : !autoLooping_;
    if (loopButton_) loopButton_->setSelected(on);
    autoLooping_ = on;
    // A running preview takes the change at once through player 0. For whole-document playback the
    // flag is enough, as audioActivityMonitor reads it when the tracks end.
    if (getSequence() && playerUnits_ && !playerUnits_->empty()) (*playerUnits_)[0]->setLooping(on);
    fnd::UserDefaults::standardUserDefaults().setObject(fnd::Value(on), "playback.looping");
}

void DocumentController::playPausePressed() {
    // Pausing happens on the press itself, so the earlier state is remembered for the tap or hold
    // that follows. A tap during playback therefore only pauses, and a tap while stopped starts
    // playback.
    wasPlaying_ = audioActive_;
    if (audioActive_) pause();
}

void DocumentController::playPauseTapped() {
    if (!wasPlaying_) play();
}

void DocumentController::playPauseHeld() {
    rewind();
    if (!wasPlaying_) play();
}

void DocumentController::updateUIForPlayState(bool playing) {
    buttonShowsPlaying_ = playing;
    const bool seven = systemSevenOrLater();
    if (playing) {
        if (playPauseButton_) {
            playPauseButton_->setGlyphNamed(seven ? "PauseGlyph7.png" : "PauseGlyph.png");
            playPauseButton_->setPlaying(true);
        }
    } else {
        if (playPauseButton_) {
            // With a preview slice on system 7 this gives "PlayRangeGlyph7.png", and with neither
            // it gives "PlayGlyph.png".
            playPauseButton_->setGlyphNamed(
                fnd::format("Play%@Glyph%@.png", std::string(previewSlice_ ? "Range" : ""), std::string(seven ? "7" : "")));
            playPauseButton_->setPlaying(false);
        }
        const std::int32_t n = std::int32_t(document_ ? document_->trackCount() : 0);
        if (table_)
            for (std::int32_t i = 0; i < n; ++i)
                if (WaveCell* cell = waveCellAtRow(i))
                    for (EditorMeter* m : {cell->meterLeft(), cell->meterRight()})
                        if (m) m->setActive(false);
        if (peakMixLeft_) peakMixLeft_->setActive(false);
        if (peakMixRight_) peakMixRight_->setActive(false);
    }
    if (playPauseButton_) playPauseButton_->setNeedsDisplay();
    if (access_) {
        if (playing)
            access_->play();
        else
            access_->stop();
    }
}

// Runs about every 0.1 seconds. While a player runs it moves the play head, and once none does it
// decides between stopping and starting the loop again.
void DocumentController::audioActivityMonitor(fnd::Timer& timer) {
    if (!audioActive_) {
        timer.invalidate();
        return;
    }
    bool anyPlaying = false;
    // Tracks can end at different times, so the position shown is the largest among those still
    // playing.
    std::uint32_t furthest = 0;
    if (playerUnits_)
        for (const auto& p : *playerUnits_)
            if (p->isPlaying()) {
                anyPlaying = true;
                furthest = std::max(furthest, p->playPosition());
            }
    if (anyPlaying) {
        // Once a second of playback, the audio ahead is read in off the render thread.
        if (furthest / 44100 != prefetchSecond_) {
            prefetchSecond_ = furthest / 44100;
            for (const auto& p : *playerUnits_)
                if (p->isPlaying()) p->prefetch();
        }
        updatePlayPosition(furthest);
        return;
    }
    // During monitoring, silent players do not mean the end, so polling goes on.
    if (monitoring_) return;
    if (access_ && access_->speedModifier() != 1.0f) {
        timer.invalidate();
        return;
    }
    // A looping preview is repeated by player 0 itself, so if it is no longer playing it has
    // really finished. Only whole-document looping reaches the restart below.
    if (!autoLooping_ || getSequence()) {
        timer.invalidate();
        stop();
        fnd::NotificationCenter::defaultCenter().postNotificationName(kPlaybackStoppedNotification, this);
    } else {
        // Every track restarts together once the longest has ended.
        for (const auto& p : *playerUnits_) {
            p->rewind();
            p->play();
        }
    }
    if (access_)
        access_->stop();
    else
        updatePlayPosition(0);
}

// Converts a sample position to the play head's frame, using the first visible row with a wave
// view as the scale for all rows. Without such a row the head gets zero width.
void DocumentController::placePlayHead(std::uint32_t position, double* left, double* top, double* width,
                                       double* height) const {
    EditorWaveView* reference = nullptr;
    if (table_)
        for (ui::TableViewCell* c : table_->visibleCells())
            if (auto* cell = dynamic_cast<WaveCell*>(c); cell && cell->waveView()) {
                reference = cell->waveView().get();
                break;
            }
    const double x0 = fnd::UserDefaults::standardUserDefaults().boolForKey("sidebar.tucked") ? 0 : kSidebarWidth;
    const bool oneRow = selectedTrackIndex_ >= 0 && targetWaveView_ && targetWaveView_->selection().length != 0;
    // Positions in a preview slice count from the slice's start, so position 1000 in a slice
    // starting at 50000 is drawn at 51000. The sum is kept in 64 bits so that it cannot wrap.
    std::uint64_t p = position;
    if (oneRow && previewSlice_ && !relocationData_ && previewRange_.location != fnd::NSNotFound)
        p += previewRange_.location;
    const double x = reference ? double(std::int64_t(reference->indexToX(std::int64_t(p)))) : 0;
    // The head's right edge marks the position and it trails up to 16 points to the left. At x =
    // 100 it covers 84 to 100, but at x = 10 it shrinks to 10 wide so as not to run over the
    // sidebar.
    const double w = std::clamp(x, 0.0, 16.0);
    const double rowHeight = table_ ? table_->rowHeight() : 0;
    *left = x0 + x - w;
    *width = w;
    if (oneRow) {
        *top = selectedTrackIndex_ * rowHeight;
        *height = rowHeight;
    } else {
        *top = 0;
        *height = rowHeight * document_->trackCount();
    }
}

void DocumentController::updatePlayPosition(std::uint32_t position) {
    if (!document_) return;
    Sequence preview = getSequence();
    const std::uint32_t length = preview ? preview->sampleCount() : document_->length();
    // Done before the early returns, so the button's progress goes back to 0 even when the head is
    // hidden. An empty document would otherwise divide by zero.
    if (playPauseButton_) playPauseButton_->setProgress(length ? float(position) / float(length) : 0.0f);
    if (!playHead_) return;
    if (document_->trackCount() == 0 || (position == 0 && !audioActive_)) {
        playHead_->setAlpha(0);
        return;
    }
    const bool oneRow = selectedTrackIndex_ >= 0 && targetWaveView_ && targetWaveView_->selection().length != 0;
    std::uint32_t shown = position;
    if (oneRow && previewSlice_ && !relocationData_ && previewRange_.location != fnd::NSNotFound)
        shown += previewRange_.location;
    if (access_) access_->updateCursorTo(shown);
    double left, top, width, height;
    // Passes the unshifted position, because placePlayHead adds the preview offset itself and
    // shown would count it twice.
    placePlayHead(position, &left, &top, &width, &height);
    playHead_->setFrame({left, top, width, height});
    if (audioActive_) {
        const float speed = access_ ? access_->speedModifier() : 1.0f;
        // 4410 samples are 0.1 seconds at 44100 per second, matching the timer interval and the
        // animation length, so the head glides to where the next tick should find it. At position
        // 44100 and speed 2 the goal is 52920. A negative speed moves it back, no further than 0.
        const double ahead = std::max(0.0, double(position) + 4410.0 * double(speed));
        // Limited to the largest 32-bit value first, as converting a double beyond the target's
        // range is undefined.
        placePlayHead(std::uint32_t(std::min(ahead, 4294967295.0)), &left, &top, &width, &height);
        ui::View::beginAnimations();
        ui::View::setAnimationDuration(0.1);
        ui::View::setAnimationCurve(ui::AnimationCurve::Linear);
        playHead_->setFrame({left, top, width, height});
        playHead_->setAlpha(1);
        ui::View::commitAnimations();
    }
}
