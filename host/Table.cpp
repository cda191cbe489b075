// The function table handed to the plug-in at system start.
#include "HostInternal.h"

namespace standin {

const HostFunctionTable* Host::Table() const {
  static const HostFunctionTable functions = [] {
    HostFunctionTable t{};
    t.apiVersion = HOST_API_VERSION;
    t.alloc = &table::Alloc;
    t.free = &table::Free;
    t.milliseconds = &table::Milliseconds;
    t.totalMemory = &table::TotalMemory;
    t.memoryStats = &table::MemoryStats;
    t.print = &table::Print;
    t.realToString = &table::RealToString;
    t.openUrl = &table::OpenUrl;
    t.resourceInit = &table::ResourceInit;
    t.resourceFree = &table::ResourceFree;
    t.loadIcon = &table::LoadIcon;
    t.freeIcon = &table::FreeIcon;
    t.registerObject = &table::RegisterObject;
    t.findLibrary = &table::FindLibrary;
    t.containerAlloc = &table::ContainerAlloc;
    t.containerFree = &table::ContainerFree;
    t.containerGet = &table::ContainerGet;
    t.containerSet = &table::ContainerSet;
    t.containerCopy = &table::ContainerCopy;
    t.customDataAlloc = &table::CustomDataAlloc;
    t.customDataFree = &table::CustomDataFree;
    t.linkResolve = &table::LinkResolve;
    t.objectAlloc = &table::ObjectAlloc;
    t.objectFree = &table::ObjectFree;
    t.objectType = &table::ObjectType;
    t.objectIsOfType = &table::ObjectIsOfType;
    t.objectName = &table::ObjectName;
    t.objectSetName = &table::ObjectSetName;
    t.objectFirstChild = &table::ObjectFirstChild;
    t.objectNextSibling = &table::ObjectNextSibling;
    t.objectInsertUnder = &table::ObjectInsertUnder;
    t.objectDocument = &table::ObjectDocument;
    t.objectContainer = &table::ObjectContainer;
    t.objectGlobalMatrix = &table::ObjectGlobalMatrix;
    t.objectLocalMatrix = &table::ObjectLocalMatrix;
    t.objectSetGlobalMatrix = &table::ObjectSetGlobalMatrix;
    t.objectVector = &table::ObjectVector;
    t.objectMessage = &table::ObjectMessage;
    t.makePrimitive = &table::MakePrimitive;
    t.runObjectCommand = &table::RunObjectCommand;
    t.commandResultAt = &table::CommandResultAt;
    t.freeCommandResult = &table::FreeCommandResult;
    t.polygonObjectAlloc = &table::PolygonObjectAlloc;
    t.resizeGeometry = &table::ResizeGeometry;
    t.tagElementCount = &table::TagElementCount;
    t.tagDataRead = &table::TagDataRead;
    t.tagDataWrite = &table::TagDataWrite;
    t.splineIsClosed = &table::SplineIsClosed;
    t.tagGet = &table::TagGet;
    t.tagAdd = &table::TagAdd;
    t.tagCount = &table::TagCount;
    t.tagRead = &table::TagRead;
    t.tagWrite = &table::TagWrite;
    t.tagCopy = &table::TagCopy;
    t.copyTags = &table::CopyTags;
    t.setSmoothingTag = &table::SetSmoothingTag;
    t.currentDocument = &table::CurrentDocument;
    t.documentTime = &table::DocumentTime;
    t.documentFps = &table::DocumentFps;
    t.timeToFrame = &table::TimeToFrame;
    t.hierarchyDocument = &table::HierarchyDocument;
    t.hierarchyThread = &table::HierarchyThread;
    t.threadStopRequested = &table::ThreadStopRequested;
    t.cacheInvalid = &table::CacheInvalid;
    t.isChanged = &table::IsChanged;
    t.cloneInput = &table::CloneInput;
    t.beginDependencies = &table::BeginDependencies;
    t.addDependency = &table::AddDependency;
    t.dependenciesUnchanged = &table::DependenciesUnchanged;
    t.touchDependencies = &table::TouchDependencies;
    t.cachedResult = &table::CachedResult;
    t.loadTypeDescription = &table::LoadTypeDescription;
    t.descriptionAfterLoad = &table::DescriptionAfterLoad;
    t.descriptionEntry = &table::DescriptionEntry;
    return t;
  }();
  return &functions;
}

}  // namespace standin
