// The string list class for scripts: native lists are engine resources, so Cleanup frees the
// lists a script did not free.
#include "script/lib/KsStringList.h"

namespace {

const char kClassText[]
    = "class(TObject) private data: ResourcePointer;public constructor Create; destructor Destroy; "
      "override; procedure Clear;function GetItem(I: Integer): string;procedure SetItem(I: Integer; "
      "S: string);function Count: Integer; function Add(s: string): Integer;procedure Delete(I: "
      "Integer);end;";

// The resource free callback; its address also marks the lists this library made.
void freeList(void*, void* object)
{
    delete static_cast<TKsStringList*>(object);
}

bool inRange(const TKsStringList* list, int64_t i)
{
    return i >= 0 && i < list->Count();
}

} // namespace

void RegisterStringListClass(TKsEngine& engine)
{
    engine.AddClass("TKsStringList", kClassText, &StringListCall);
}

uint16_t StringListCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    TKsObject* self = TKsEngine::SelfObject(args);
    if (!self)
        return kErrClassNotCreated;
    TKsVariant* data = e->ObjectField(self, "DATA");
    if (!data || data->Kind() != tyResourcePointer)
        return kErrCommandNotSupported;
    const std::string& n = routine->Name;
    if (n == "!CREATE") {
        auto* list = new TKsStringList;
        data->V.Pair = { list, nullptr };
        e->AddResource(&freeList, list);
        return 0;
    }
    void* object = data->V.Pair.A;
    if (!object || !e->IsValidResource(&freeList, object))
        return kErrClassNotCreated;
    auto* list = static_cast<TKsStringList*>(object);
    if (n == "!DESTROY") {
        e->RemoveResource(list);
        delete list;
        data->V.Pair = { nullptr, nullptr };
        return 0;
    }
    if (n == "!CLEAR") {
        list->Clear();
        return 0;
    }
    if (n == "!COUNT") {
        SetInteger(result, list->Count());
        return 0;
    }
    if (n == "!ADD") {
        SetInteger(result, list->Add(GetString(Deref(args->Get(1)))));
        return 0;
    }
    const int64_t i = GetInteger(Deref(args->Get(1)));
    if (n == "!GETITEM") {
        SetString(result, inRange(list, i) ? list->Get(static_cast<int32_t>(i)) : std::string());
        return 0;
    }
    if (n == "!SETITEM") {
        if (inRange(list, i))
            list->Set(static_cast<int32_t>(i), GetString(Deref(args->Get(2))));
        return 0;
    }
    if (n == "!DELETE") {
        if (inRange(list, i))
            list->Delete(static_cast<int32_t>(i));
        return 0;
    }
    return kErrCommandNotSupported;
}
