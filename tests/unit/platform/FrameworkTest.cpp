/*
 * Checks three parts of the component framework: which component frees which, how an event is
 * bound and called, and how classes get onto the palette and are created from it. The ownership
 * tests read a log that each probe writes to as it is destroyed, so the order of the entries is
 * the order of destruction. The palette is state shared by the whole process, so its test clears
 * it before and after use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Event.h"
#include "vcl/Palette.h"

namespace {

// Records its own destruction, to see who frees whom and in which order.
class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::vector<std::string>& log, std::string name)
        : TComponent(owner), log_(log), name_(std::move(name)) {}
    ~Probe() override { log_.push_back(name_); }

private:
    // Held by reference, so the log must outlive each probe. The tests declare it first for that
    // reason.
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(TComponent, OwnerDestroysWhatItOwnsNewestFirst) {
    std::vector<std::string> log;
    auto* form = new Probe(nullptr, log, "form");
    new Probe(form, log, "a");
    auto* b = new Probe(form, log, "b");
    new Probe(b, log, "b.child");
    new Probe(form, log, "c");
    // Only direct children count: "b.child" belongs to b, not to the form.
    EXPECT_EQ(form->ComponentCount(), 3);
    delete form;
    // Each body runs before its base frees what it owns.
    EXPECT_EQ(log, (std::vector<std::string>{"form", "c", "b", "b.child", "a"}));
}

TEST(TComponent, AComponentDestroyedFirstLeavesItsOwner) {
    std::vector<std::string> log;
    Probe form(nullptr, log, "form");
    auto* a = new Probe(&form, log, "a");
    new Probe(&form, log, "b");
    // The deleted child must take itself off the owner's list, or the form would free it a second
    // time at the end of the test.
    delete a;
    ASSERT_EQ(form.ComponentCount(), 1);
    EXPECT_EQ(form.Components(0)->Owner(), &form);
    EXPECT_EQ(log, std::vector<std::string>{"a"});
}

struct Form {
    int calls = 0;
    bool Log(AnsiString msg) {
        last = msg.str();
        ++calls;
        // False here and true in the lambda below, so the result also shows which handler ran.
        return false;
    }
    std::string last;
};

TEST(TEvent, BindsAMethodOrACallableAndClears) {
    TEvent<bool(AnsiString)> event;
    EXPECT_FALSE(event);

    Form form;
    event = TEvent<bool(AnsiString)>(&form, &Form::Log);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event("to the form"));
    EXPECT_EQ(form.last, "to the form");

    std::string seen;
    event = [&](AnsiString msg) {
        seen = msg.str();
        return true;
    };
    EXPECT_TRUE(event("to the lambda"));
    EXPECT_EQ(seen, "to the lambda");
    EXPECT_EQ(form.calls, 1) << "the earlier handler was replaced";

    event = nullptr;
    EXPECT_FALSE(event);
}

TEST(TEvent, PassesPointersThrough) {
    TEvent<bool(int, int*, char*)> event = [](int id, int* out, char* text) {
        *out = id * 2;
        text[0] = 'k';
        return true;
    };
    int value = 0;
    char text[2] = {'?', '\0'};
    EXPECT_TRUE(event(21, &value, text));
    EXPECT_EQ(value, 42);
    EXPECT_STREQ(text, "k");
}

class Widget : public TComponent {
public:
    using TComponent::TComponent;
    static const char* ClassName() { return "TWidget"; }
};

TEST(Palette, RegisteringAgainAddsNoSecondEntry) {
    vcl::palette::Clear();
    const TComponentClass classes[] = {ClassOf<Widget>()};
    // The last argument is the index of the last class, not a count: 0 registers the one class in
    // the array.
    RegisterComponents("Samples", classes, 0);
    RegisterComponents("Samples", classes, 0);
    RegisterComponents("Other", classes, 0);
    EXPECT_EQ(vcl::palette::ClassesOn("Samples"), std::vector<std::string>{"TWidget"});
    EXPECT_EQ(vcl::palette::Pages(), (std::vector<std::string>{"Samples", "Other"}));

    TComponent owner(nullptr);
    // The owner frees the created component when it goes out of scope, so the test does not delete
    // it.
    TComponent* made = vcl::palette::Entries()[0].componentClass->Create(&owner);
    EXPECT_EQ(made->Owner(), &owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
    vcl::palette::Clear();
}

} // namespace
