// Module state and the lifetime of models and of the texture pool.
#include "morun/model.h"

MqoModuleState mqoModule;

void mqoModuleInit() {
    mqoModule.texturePool.fill(MqoTextureSlot{});
    mqoModule.textureCount = 0;
    mqoModule.initialised = true;
}

void mqoModelFree(MqoModel* model) {
    if (!model) return;
    for (int i = 0; i < model->objectCount; ++i) {
        MqoModelObject& object = model->objects[i];
        for (int j = 0; j < object.batchCount; ++j) {
            MqoBatch& batch = object.batches[j];
            if (batch.vertexCount <= 0) continue;
            delete[] batch.texturedVertices;
            delete[] batch.plainVertices;
            batch.texturedVertices = nullptr;
            batch.plainVertices = nullptr;
        }
        delete[] object.batches;
        object.batches = nullptr;
        object.batchCount = 0;
    }
}

void mqoModuleCleanup() {
    for (int i = 0; i < mqoModule.textureCount; ++i) {
        mqoTextureDelete(mqoModule.texturePool[i].textureHandle);
    }
    mqoModule.texturePool.fill(MqoTextureSlot{});
    mqoModule.textureCount = 0;
}
