#pragma once
// Base of every component (message, client, encoders, mechanisms). The
// creation hook in which a class sets its defaults is its constructor.
class TIdBaseComponent {
public:
    TIdBaseComponent() = default;
    explicit TIdBaseComponent(TIdBaseComponent* owner) : owner_(owner) {}
    virtual ~TIdBaseComponent() = default;
    TIdBaseComponent(const TIdBaseComponent&) = delete;
    TIdBaseComponent& operator=(const TIdBaseComponent&) = delete;

    // The component that owns this one, or null.
    TIdBaseComponent* Owner() const { return owner_; }

private:
    TIdBaseComponent* owner_ = nullptr;
};
