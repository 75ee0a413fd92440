// The component model: persistent objects that can copy one another, and
// components with an owner that deletes what it owns, a name that is unique
// among the owner's components, free notification between components that
// point at each other, and a component state.
#pragma once

#include <vector>

#include "platform/EnumSet.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

// An object whose state another object of a compatible class can take over.
class TPersistent : public TObject {
public:
  // Copies ASource into this object. The base asks the source to AssignTo this
  // object, which raises EConvertError ("Cannot assign a %s to a %s") unless a
  // class along the way knows how; a null source raises the same with "nil".
  virtual void Assign(TPersistent* ASource);

protected:
  virtual void AssignTo(TPersistent* ADest);
  [[noreturn]] void AssignError(TPersistent* ASource);
};

enum TComponentStateItem : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = EnumSet<TComponentStateItem>;

enum TOperation : uint8_t { opInsert, opRemove };

class TComponent : public TPersistent {
public:
  // With an owner, the owner deletes this component when it is destroyed;
  // without one, the creator does.
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t AIndex) const;
  int32_t ComponentIndex() const;
  // Finds an owned component by name, ASCII case ignored; null when none.
  TComponent* FindComponent(const String& AName) const;

  const String& Name() const { return FName; }
  // The name must be empty or an identifier, and unique among the owner's
  // components (case ignored); otherwise EComponentError is raised.
  virtual void SetName(const String& ANewName);

  TComponentState ComponentState() const { return FComponentState; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t ATag) { FTag = ATag; }

  // AComponent will be told (through Notification with opRemove) when this
  // component is destroyed. The link is mutual: this component is told too
  // when AComponent goes, so neither keeps a dangling pointer.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Deletes every owned component, the last one first.
  void DestroyComponents();

  // Marks the component (and, when asked, what it owns) as living in a designer.
  void SetDesigning(bool AValue, bool ASetChildren = true);

protected:
  // Called when AComponent is inserted into or removed from the owner, or when
  // a component this one asked about is destroyed. The base forgets the
  // mutual link on removal and passes the news to every owned component.
  // Overrides must call the inherited version.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  // Sets csDestroying on this component and everything it owns.
  void Destroying();

private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);
  void ValidateRename(TComponent* AComponent, const String& ACurName, const String& ANewName);

  TComponent* FOwner = nullptr;
  String FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
  intptr_t FTag = 0;
};

} // namespace bw
