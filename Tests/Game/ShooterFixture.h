#pragma once
// The shooter on the headless harness: the data file the pack tool wrote,
// the compiled code's link record, a fake clock and scripted keys. The
// built-ins whose effects a test reads (sounds, text drawn, the window) are
// recorded on the way to the engine's own handlers; where the engine has no
// handler yet the recorder alone answers.
#include "Compiled.h"
#include "Support/Harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ShooterTest
{
struct SoundCall
{
    int32_t sound;
    double priority;
    bool loop;
    double gain, pitch;
};

struct TextCall
{
    double x, y;
    std::string text;
    double xscale, yscale;
};

struct CreateCall
{
    int32_t frame; // the fixture's frame count when it was made
    int32_t object;
    double x, y;
    std::string layer;
};

struct Record
{
    int32_t frame = 0; // frames run by the fixture
    std::vector<CreateCall> creates;
    std::vector<SoundCall> sounds;
    int32_t stopAll = 0;
    std::vector<TextCall> texts;
    bool fullScreen = false;
    int32_t fullScreenSets = 0;
    int32_t windowCentres = 0;
};
extern Record g_Record;

// Virtual keys.
constexpr int32_t kEnter = 13, kEsc = 27, kSpace = 32, kUp = 38, kDown = 40, kF = 70, kS = 83, kW = 87;

class ShooterGame : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs n frames; false when the game stopped before.
    bool Step(int32_t n = 1);
    void KeyDown(int32_t key);
    void KeyUp(int32_t key);
    // Down for one frame, then up (released before the next frame).
    void Tap(int32_t key);
    // From the story through the delay into the game room.
    void EnterGameRoom();
    // Closes the tutorial with Enter (Space would fire too), so the waves move.
    void StartPlay();

    int32_t RoomIndex() const;
    std::vector<CInstance*> Instances(int32_t object) const; // live, with descendants
    CInstance* First(int32_t object) const;
    int32_t Count(int32_t object) const { return int32_t(Instances(object).size()); }
    CInstance* Ship() const { return First(Assets::OBJ_objShip); }

    RValue Global(const VariableRefEntry& v) const;
    void SetGlobalValue(const VariableRefEntry& v, const RValue& value);
    RValue Get(CInstance* inst, const VariableRefEntry& v) const;
    double Real(const RValue& v) const;
    std::string Text(const RValue& v) const;

    // Runs an object's event on an instance now (draw events the headless
    // frame does not reach).
    void Perform(CInstance* inst, int32_t type, int32_t subtype, CInstance* other = nullptr);
    void Perform(CInstance* inst, Assets::Event event, CInstance* other = nullptr)
    {
        Perform(inst, event.type, event.subtype, other);
    }
    // Places an instance at (x, y) and makes the frame see it where it is.
    void Place(CInstance* inst, float x, float y);
    // Creates an instance on the "Instances" layer.
    CInstance* Create(int32_t object, float x, float y);
    // Removes every live instance of an object without its events.
    void Clear(int32_t object);

    bool SoundPlayed(int32_t sound) const;
    int32_t SoundCount(int32_t sound) const;
    bool TextDrawn(const std::string& text) const;

    std::unique_ptr<Harness::HeadlessGame> m_game;
    std::string m_cwd;
};
} // namespace ShooterTest
